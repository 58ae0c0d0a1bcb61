// Runs inside the print frame, which has an origin of its own and so cannot be printed from
// outside: the page asks by message, the frame says when the dialog opens and when it is done.
(function () {
  var asked = false;
  window.addEventListener('message', function (event) {
    if (asked || event.source !== window.parent || !event.data || event.data.type !== 'vantrel-print') return;
    asked = true;
    window.parent.postMessage({ type: 'vantrel-print-opening' }, '*');
    window.addEventListener('afterprint', function () {
      window.parent.postMessage({ type: 'vantrel-print-done' }, '*');
    });
    window.print();
    window.parent.postMessage({ type: 'vantrel-print-done' }, '*');
  });
})();
