// The board writer's worker for page units, which run without workers: the same service, on
// this thread, with messages copied as a worker's are and answered a turn later.
import { createBoardTextService } from '../../../dist-app/src/storage/board-text.js';
import { sha256Bytes } from '../../../dist-app/src/storage/sha256.js';

// The token by the page's own digest: the answer then comes in the next turn, as tests that
// count turns expect.
const tokenOf = (bytes) => `sha256:${sha256Bytes(bytes)}:bytes:${bytes.length}`;

export function inThreadBoardWorker() {
  const serve = createBoardTextService({ tokenOf });
  const worker = {
    onmessage: null,
    onerror: null,
    posted: 0,
    postMessage(data) {
      worker.posted += 1;
      const copy = structuredClone(data);
      setImmediate(async () => {
        const { answer } = await serve(copy);
        worker.onmessage?.({ data: answer });
      });
    },
    terminate() {},
  };
  return worker;
}
