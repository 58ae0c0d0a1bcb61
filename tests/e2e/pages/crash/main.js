// Fails the ways a page fails: an uncaught error in a timer and a rejection nobody handles.
import { attachCrashReport } from '/src/app/crash-report.js';

attachCrashReport();
setTimeout(function failInTimer() {
  const missing = null;
  missing.open();
}, 0);
Promise.reject(new Error('the disk went away'));
