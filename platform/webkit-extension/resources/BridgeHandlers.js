// Installs a frame's handlers around its native functions (the extension's
// `dropped` and `post`, bound to the frame's document): evaluated as an
// expression, it is a function of those two and of the most a body's JSON
// text may hold, and gives back the namespace object and the gate: an
// object only the handlers and the extension reach, whose `open` the
// extension clears while no post of the document could be sent. The handlers
// answer for a name only while WebKit's own namespace has it.
(function (dropped, post, limit) {
  'use strict';
  const gate = Object.create(null);
  gate.open = true;
  const webkit = window.webkit;
  const own = webkit && webkit.messageHandlers;
  if (!own) return;
  const made = new Map();
  const stringify = JSON.stringify;
  // The engine's handler for `name`, not what the namespace object inherits
  // ("toString", "__proto__").
  const registered = (name) => {
    if (typeof name !== 'string') return false;
    const handler = own[name];
    return handler !== null && typeof handler === 'object' && typeof handler.postMessage === 'function';
  };
  const handlers = new Proxy(Object.create(null), {
    get(target, name) {
      if (!registered(name)) return undefined;
      let handler = made.get(name);
      if (!handler) {
        handler = Object.freeze({
          postMessage(body) {
            // A post that would not be sent (too much of the document is
            // on its way to the host, or the host refuses its posts) is
            // dropped before its text is written.
            if (!gate.open) { dropped(name); return; }
            // The page's own JSON text keeps its key order across the
            // process hop; what JSON cannot hold (undefined, a function, a
            // cycle, a BigInt, nesting deeper than the engine's stack) goes
            // as null. A text over the limit stays here: even at one byte a
            // character it would be too long.
            let text;
            try { text = stringify(body); } catch (e) { text = undefined; }
            if (text === undefined) text = 'null';
            if (text.length > limit) post(name, '', true);
            else post(name, text, false);
          },
        });
        made.set(name, handler);
      }
      return handler;
    },
    has(target, name) { return registered(name); },
  });
  // window.webkit itself cannot be replaced; its namespace object takes an
  // own property that hides the engine's. The engine's handlers stay
  // reachable through the prototype, but what is posted to them is not heard.
  Object.defineProperty(webkit, 'messageHandlers', {
    value: handlers, enumerable: true, configurable: false, writable: false,
  });
  return [webkit, gate];
})
