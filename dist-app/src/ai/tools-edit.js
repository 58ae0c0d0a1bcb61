// The editing tools of the board executor. Each runs inside the wave's one store commit, after
// the guards, on the draft board; each answers {ok, id, changed, ...} or {ok: false, error}.
//
// This is the one list of editing tools the executor dispatches through; each tool is a short
// function of its arguments and the draft board, kept by concern in tools-edit/ (cards, place,
// style, notes, media), with the media preparations they wait on.
import {
  add_node,
  add_root_node,
  make_root,
  edit_node,
  move_node,
  delete_subtree,
  insert_shape,
  delete_shape,
  set_collapsed,
} from './tools-edit/cards.js';
import { place_node } from './tools-edit/place.js';
import { colour_child_lines, auto_colour, arrange } from './tools-edit/style.js';
import { remember, forget, attach_link, set_companion } from './tools-edit/notes.js';
import { mediaCard } from './tools-edit/media.js';

export { sourceKeyOf, runPreparation } from './tools-edit/media.js';

export const EDIT_TOOLS = Object.freeze({
  add_node,
  add_root_node,
  make_root,
  edit_node,
  place_node,
  move_node,
  delete_subtree,
  insert_shape,
  delete_shape,
  set_collapsed,
  colour_child_lines,
  auto_colour,
  remember,
  forget,
  attach_link,
  set_companion,
  arrange,
  add_media: mediaCard('add_media'),
  add_media_from_file: mediaCard('add_media_from_file'),
  screenshot_board: mediaCard('screenshot_board'),
});
