// The door receiver as the boot mounts it until the AI panel does: the in-app seat's executor
// (owner "helper", author "human-hands"), the branch locks and the journal are made here, and
// the portal's record is written beside the board.
import { createLockStore } from "./locks.js";
import { createJournal } from "./journal.js";
import { createBoardTools, hostClock } from "./tools.js";
import { mountDoor } from "./door.js";
import { mountPortalLog } from "./portal-log.js";

export function mountDoorAlone({ store, renderer = null, runCommand = () => false, boards = null }) {
  const locks = createLockStore({ now: hostClock });
  const journal = createJournal();
  const tools = createBoardTools(store, { renderer, locks, journal, owner: "helper", authorKind: "human-hands", runCommand });
  const door = mountDoor({ store, renderer, locks, journal, tools, runCommand, boards });
  const stopLog = mountPortalLog({ store });
  return {
    ...door,
    locks,
    journal,
    tools,
    destroy() {
      stopLog();
      door.destroy();
    },
  };
}
