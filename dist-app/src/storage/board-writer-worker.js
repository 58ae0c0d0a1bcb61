// The board writer's worker (board-writer.js): it keeps a copy of the open board's text and
// answers the file's bytes and their content token, so the page's main thread never writes out,
// encodes or hashes a whole board.
import { createBoardTextService } from './board-text.js';

const serve = createBoardTextService();

globalThis.onmessage = async ({ data }) => {
  const { answer, transfer } = await serve(data);
  globalThis.postMessage(answer, transfer);
};
