// The page's way to the launcher. Every window shell injects this one script before the page's
// own code runs; only the transport below differs, and the page cannot tell which is in use.
//
//   window.tlBridge.call(method, argsJson) -> Promise<string>: the answer's JSON text, or a
//       rejection with an Error whose message is the failure's text.
//   window.tlBridge.on(event, handler(jsonText)) -> a function that ends the subscription.
//
// A new subscriber is also handed the latest event of its name sent before it subscribed, so a
// page whose script starts after the launcher's first "snapshot" still receives it.
(function (transport) {
  'use strict';
  if (window.tlBridge) return;

  var handlers = new Map();
  var latest = new Map();

  function deliver(event, data) {
    if (typeof event !== 'string' || typeof data !== 'string') return;
    latest.set(event, data);
    var set = handlers.get(event);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try {
        handler(data);
      } catch (e) {
        console.error(e);
      }
    });
  }

  // Every shell answers a call with {"ok":true,"result":"<json>"} or {"ok":false,"error":"..."}.
  function settle(text) {
    var answer = null;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      answer = null;
    }
    if (answer && answer.ok === true && typeof answer.result === 'string') return answer.result;
    if (answer && answer.ok === false && typeof answer.error === 'string') {
      throw new Error(answer.error);
    }
    throw new Error('the launcher sent a malformed answer');
  }

  function asError(e) {
    return e instanceof Error ? e : new Error(String(e && e.message ? e.message : e));
  }

  var send;
  if (transport.kind === 'webkit') {
    send = function (message) {
      return window.webkit.messageHandlers[transport.handler].postMessage(JSON.stringify(message));
    };
  } else {
    send = function (message) {
      return fetch(transport.base + 'call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(message),
        cache: 'no-store',
        credentials: 'same-origin',
      }).then(function (response) {
        if (!response.ok) throw new Error('the launcher refused the call (' + response.status + ')');
        return response.text();
      });
    };
  }

  function call(method, argsJson) {
    return Promise.resolve()
      .then(function () {
        return send({
          op: 'call',
          method: String(method),
          args: argsJson === undefined ? '[]' : String(argsJson),
        });
      })
      .catch(function (e) {
        throw asError(e);
      })
      .then(settle);
  }

  function on(event, handler) {
    if (typeof handler !== 'function') return function () {};
    var set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    var entry = function (data) {
      handler(data);
    };
    set.add(entry);
    if (latest.has(event)) {
      var data = latest.get(event);
      queueMicrotask(function () {
        if (set.has(entry) && latest.get(event) === data) entry(data);
      });
    }
    return function () {
      set.delete(entry);
    };
  }

  Object.defineProperty(window, 'tlBridge', {
    value: Object.freeze({ call: call, on: on }),
    enumerable: true,
  });
  // How the native side of the webkit transport hands over an event.
  Object.defineProperty(window, '__tlDeliver', { value: deliver });

  if (transport.kind === 'webkit') {
    // Events sent before this document existed live only in the shell: ask for them once. An
    // event delivered meanwhile is never newer than this answer, so replacing it is safe.
    send({ op: 'latest' })
      .then(settle)
      .then(function (json) {
        var all = JSON.parse(json);
        Object.keys(all).forEach(function (event) {
          if (latest.get(event) !== all[event]) deliver(event, all[event]);
        });
      })
      .catch(function (e) {
        console.error('bridge: ' + asError(e).message);
      });
  } else {
    // The stream starts with the latest event of each name, then follows live.
    var source = new EventSource(transport.base + 'events');
    source.onmessage = function (message) {
      var e = null;
      try {
        e = JSON.parse(message.data);
      } catch (err) {
        e = null;
      }
      if (e) deliver(e.event, e.data);
    };
  }

  window.dispatchEvent(new Event('tlbridgeready'));
})(__TL_TRANSPORT__);
