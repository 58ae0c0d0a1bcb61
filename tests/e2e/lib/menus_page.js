// The menu test page (tests/e2e/pages/menus) laid over a copy of dist-app.
import { testPageDir } from './test_pages.js';

export const menusPageDir = () => testPageDir('menus');
