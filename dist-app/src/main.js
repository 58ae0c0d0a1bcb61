// Page entry: problem reporting and the heartbeat first, so failures and liveness reach the
// shell log from the first moment; then every module that exists, in boot order.
import { attachCrashReport, report } from './crash-report.js';
import { startHeartbeat } from './heartbeat.js';

export async function boot() {
  attachCrashReport();
  startHeartbeat();
  const host = document.getElementById('app');
  if (host) host.replaceChildren();
}

function messageOf(error) {
  try {
    if (error && typeof error === 'object' && error.message) return String(error.message);
    return String(error);
  } catch {
    return 'a failure that cannot be described';
  }
}

// A failed boot is reported to the shell log and shown, never a blank window.
function bootFailed(error) {
  console.error('Vantrel failed to start:', error);
  let detail;
  try {
    detail = (error && (error.stack || error.message)) || String(error);
  } catch {
    detail = 'a boot failure that cannot be described';
  }
  report('boot', detail);
  const host = document.getElementById('app');
  if (host && !host.firstElementChild) {
    const p = document.createElement('p');
    p.className = 'boot-failed';
    p.setAttribute('role', 'alert');
    p.textContent = `Vantrel could not start: ${messageOf(error)}`;
    host.append(p);
  }
}

boot().catch(bootFailed);
