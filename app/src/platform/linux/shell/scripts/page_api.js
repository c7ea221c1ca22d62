// The page's only way into the application, injected by the shell at document start in the top
// frame, before the page's own scripts: window.__TALKO__.invoke(cmd, args) resolves with the
// command's JSON value or rejects with its error text.
(() => {
  'use strict';
  const handlers = window.webkit.messageHandlers;
  const commands = handlers.talko;
  const invoke = (cmd, args) =>
    new Promise((resolve) => resolve(commands.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args })))
      .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)));
  Object.defineProperty(window, '__TALKO__', {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
  // A link meant for a new window, or clicked with Ctrl or Shift, goes to the open_url command,
  // whose policy opens web, mail and phone addresses outside the app and drops the rest; clicks
  // the page has already cancelled are left alone.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    event.preventDefault();
    commands.postMessage({ cmd: 'open_url', args: { url: url.href } });
  });
})();
