// The first thing the page does is one command; the bench times exec -> its shell-log record.
await window.__VANTREL_BRIDGE__.invoke('log_page_problem', { kind: 'bench', detail: 'first-command' });
await window.__VANTREL_BRIDGE__.invoke('quit_application');
