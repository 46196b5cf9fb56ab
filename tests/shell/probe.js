// Test-only: runs inside the real page in the desktop window and reports, through the message
// handler "tlprobe", what the page received and drew. __EXPECT__ is the text that the snapshot
// sent after the page's GetSnapshot call puts on screen.
(function (expect) {
  'use strict';
  var firstSnapshot = null;
  window.tlBridge.on('snapshot', function (json) {
    if (firstSnapshot === null) firstSnapshot = json;
  });

  function settle(promise) {
    return promise.then(
      function (v) {
        return { ok: true, value: v };
      },
      function (e) {
        return { ok: false, isError: e instanceof Error, message: e && e.message };
      }
    );
  }

  function storage() {
    try {
      localStorage.setItem('tl.probe', '1');
      return localStorage.getItem('tl.probe') === '1';
    } catch (e) {
      return String(e);
    }
  }

  function report(extra) {
    var app = document.getElementById('app');
    var r = {
      firstSnapshot: firstSnapshot,
      mounted: !!(app && app.children.length > 0),
      text: document.body ? document.body.innerText : '',
      lang: document.documentElement.lang,
      storage: storage(),
      origin: location.origin,
      href: location.href,
    };
    Object.keys(extra).forEach(function (k) {
      r[k] = extra[k];
    });
    window.webkit.messageHandlers.tlprobe.postMessage(JSON.stringify(r));
  }

  var deadline = Date.now() + 30000;
  function poll() {
    var text = document.body ? document.body.innerText : '';
    if (text.indexOf(expect) < 0 && Date.now() < deadline) {
      setTimeout(poll, 50);
      return;
    }
    Promise.all([
      settle(window.tlBridge.call('Echo', '[1,"ไทย",true,{"n":null}]')),
      settle(window.tlBridge.call('NoSuchMethod', '[]')),
      settle(window.tlBridge.call('Echo', '{')),
    ]).then(function (calls) {
      // Two frames, so that what was drawn is also on screen for the screenshot.
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          // The page may show an older answer for a moment before the newer event is handed
          // over again; what counts is the state it ends on.
          var now = document.body ? document.body.innerText : '';
          if (now.indexOf(expect) < 0 && Date.now() < deadline) {
            setTimeout(poll, 50);
            return;
          }
          report({ echo: calls[0], unknown: calls[1], malformed: calls[2] });
        });
      });
    });
  }
  document.addEventListener('DOMContentLoaded', poll);
})(__EXPECT__);
