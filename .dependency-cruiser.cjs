// The page's import rules, read by scripts/check-cycles.mjs: no module may come back to itself
// through its imports (static or dynamic), so the page loads in one direction a reader can follow.
module.exports = {
  forbidden: [
    {
      name: 'no-import-cycle',
      comment: 'Two modules that import each other are one module in two files: move what both need into a third.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^dist-app/vendor/' },
  },
};
