// The session reader's worker (session-reader.js): it turns the seat's report into the view a
// person reads, so a big transcript never holds the page's main thread.
import { answerSessionAsk } from './session-reader.js';

globalThis.onmessage = ({ data }) => globalThis.postMessage(answerSessionAsk(data));
