// The page's way to the launcher. Every window shell injects this one script before the page's
// own code runs; only the transport below differs, and the page cannot tell which is in use.
//
//   window.tlBridge.call(method, argsJson) -> Promise<string>: the answer's JSON text, or a
//       rejection with an Error whose message is the failure's text.
//   window.tlBridge.on(event, handler(jsonText)) -> a function that ends the subscription.
//
// A new subscriber is also handed the latest event of its name sent before it subscribed, so a
// page whose script starts after the launcher's first "snapshot" still receives it.
//
// Events carry whole state and a sequence number; an answer carries the number of the last event
// sent before its call started. An answer can reach the page after a newer event (they travel
// apart), so after handing such an answer over, the newer events are handed over once more, and
// the page ends on the newest state whatever order the two arrived in.
(function (transport) {
  'use strict';
  if (window.tlBridge) return;

  var handlers = new Map();
  var latest = new Map(); // event name -> { data, seq }

  function deliver(event, data, seq) {
    if (typeof event !== 'string' || typeof data !== 'string') return;
    seq = typeof seq === 'number' ? seq : 0;
    var known = latest.get(event);
    if (!known || known.seq <= seq) latest.set(event, { data: data, seq: seq });
    notify(event, data);
  }

  function notify(event, data) {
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

  // Runs once the page's own handlers of an answer have run (they are promise callbacks).
  function redeliverAfter(seq) {
    setTimeout(function () {
      latest.forEach(function (known, event) {
        if (known.seq > seq) notify(event, known.data);
      });
    }, 0);
  }

  // Every shell answers a call with {"ok":true,"result":"<json>","seq":n} or
  // {"ok":false,"error":"..."}.
  function settle(text) {
    var answer = null;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      answer = null;
    }
    if (answer && answer.ok === true && typeof answer.result === 'string') {
      if (typeof answer.seq === 'number') redeliverAfter(answer.seq);
      return answer.result;
    }
    if (answer && answer.ok === false && typeof answer.error === 'string') {
      throw new Error(answer.error);
    }
    throw new Error('the launcher sent a malformed answer');
  }

  function asError(e) {
    return e instanceof Error ? e : new Error(String(e && e.message ? e.message : e));
  }

  var send;
  if (transport.kind === 'webview2') {
    // {"kind":"webview2"}: the web view's message channel. Answers come back on the same channel
    // as events, matched to their call by id.
    var webview = window.chrome.webview;
    var waiting = new Map();
    var lastId = 0;
    webview.addEventListener('message', function (e) {
      var m = e.data;
      if (!m || typeof m !== 'object') return;
      if (typeof m.id === 'number') {
        var answer = waiting.get(m.id);
        waiting.delete(m.id);
        if (answer) answer(m.answer);
      } else {
        deliver(m.event, m.data, m.seq);
      }
    });
    send = function (message) {
      return new Promise(function (resolve) {
        lastId += 1;
        waiting.set(lastId, resolve);
        message.id = lastId;
        webview.postMessage(JSON.stringify(message));
      });
    };
  } else if (transport.kind === 'webkit') {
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
      var known = latest.get(event);
      queueMicrotask(function () {
        if (set.has(entry) && latest.get(event) === known) entry(known.data);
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
  // How the native side of the webkit transport hands over an event: (name, data, seq).
  Object.defineProperty(window, '__tlDeliver', { value: deliver });

  if (transport.kind !== 'http') {
    // Events sent before this document existed live only in the shell: ask for them once; an
    // event delivered meanwhile is kept when it is the newer one.
    send({ op: 'latest' })
      .then(settle)
      .then(function (json) {
        var all = JSON.parse(json);
        Object.keys(all).forEach(function (event) {
          var known = latest.get(event);
          if (!known || known.seq < all[event].seq) deliver(event, all[event].data, all[event].seq);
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
      if (e) deliver(e.event, e.data, e.seq);
    };
  }

  window.dispatchEvent(new Event('tlbridgeready'));
})(__TL_TRANSPORT__);
