// Dulvo Studio's side of the dashboard: injected at document start into the top frame.
(() => {
  // A page runs this once, whatever re-injects it.
  if (window.__dulvoDesktop) return;
  window.__dulvoDesktop = true;
  // The loader and other app-local pages talk to the bridge themselves; frames get nothing.
  if (location.protocol === "dulvo:" || location.hostname === "app.invalid") return;
  if (window.top !== window) return;

  // The bridge is looked up at each call; a page never sees a command fail.
  const invoke = (command, args) => {
    const bridge = window.__DULVO_IPC__;
    if (!bridge) return Promise.resolve();
    return new Promise((resolve) => resolve(bridge.invoke(command, args))).catch(() => {});
  };

  const root = document.documentElement;
  if (root) root.dataset.desktop = "true";

  // Page memory: every history change, read when the timer fires so the URL is the current one.
  const remember = () => void invoke("remember_page", { url: location.href });
  for (const name of ["pushState", "replaceState"]) {
    const replaced = history[name];
    history[name] = function (...args) {
      const result = replaced.apply(this, args);
      setTimeout(remember, 0);
      return result;
    };
  }
  window.addEventListener("popstate", remember);
  if (document.readyState === "loading") {
    window.addEventListener("DOMContentLoaded", remember, { once: true });
  } else {
    remember();
  }

  // A blank window pointed somewhere later is an outside link: hand the address to the system.
  const nativeOpen = window.open;
  window.open = function (url, target, features) {
    const text = url === null || url === undefined ? "" : String(url);
    if (text !== "" && text !== "about:blank") return nativeOpen.call(window, url, target, features);
    const pending = { closed: false, opener: null, focus() {}, blur() {}, close() { pending.closed = true; } };
    const go = (value) => {
      if (pending.closed) return;
      pending.closed = true;
      invoke("open_external", { url: new URL(String(value), document.baseURI).href });
    };
    pending.location = { get href() { return "about:blank"; }, set href(value) { go(value); }, assign: go, replace: go };
    return pending;
  };

  // The web view's own menu only where it helps: editable fields and selected text.
  const editable = "input, textarea, select, [contenteditable=''], [contenteditable='true']";
  window.addEventListener("contextmenu", (event) => {
    if (event.defaultPrevented) return;
    const target = event.target;
    if (target && typeof target.closest === "function" && target.closest(editable)) return;
    const selection = window.getSelection();
    if (selection && String(selection).trim() !== "") return;
    event.preventDefault();
  });

  window.addEventListener("dulvo:desktop-notice", (event) => {
    const detail = event.detail || {};
    if (!detail.title) return;
    invoke("notify", { notice: { title: String(detail.title), body: detail.body ? String(detail.body) : null } });
  });

  window.addEventListener("dulvo:desktop-badge", (event) => {
    const count = Number((event.detail || {}).count);
    if (!Number.isFinite(count)) return;
    invoke("set_badge", { count: Math.min(9999, Math.max(0, Math.floor(count))) });
  });

  let banner = null;
  const showOffline = () => {
    if (banner || !document.body) return;
    banner = document.createElement("div");
    banner.textContent = "لا يوجد اتصال بالإنترنت — سيُعاد الاتصال تلقائياً";
    banner.setAttribute("role", "status");
    banner.style.cssText =
      "position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;" +
      "background:#3a1d1d;color:#fca5a5;border:1px solid #7f1d1d;border-radius:999px;" +
      "padding:6px 16px;font:500 13px system-ui,sans-serif;direction:rtl;pointer-events:none";
    document.body.appendChild(banner);
  };
  const hideOffline = () => {
    if (!banner) return;
    banner.remove();
    banner = null;
  };
  window.addEventListener("offline", showOffline);
  window.addEventListener("online", hideOffline);
})();
