#include "browser/PagePrograms.h"

namespace tarq::browser {
namespace {

constexpr const char* kPrologue = R"JS(
const SECURE = "\u00absecure\u00bb";
if (!window.__tarqSecret) window.__tarqSecret = new WeakSet();
const clean = (s, max) => {
  let t = (s === null || s === undefined) ? "" : String(s);
  t = t.replace(/\s+/g, " ").trim();
  if (max && t.length > max) return t.slice(0, max) + "\u2026";
  return t;
};
const cssString = (s) => String(s).replace(/\\/g, "\\\\").replace(/"/g, "\\\"");
const unique = (sel) => { try { return document.querySelectorAll(sel).length === 1; } catch (e) { return false; } };
const selectorFor = (el) => {
  const id = el.getAttribute("id");
  if (id) { const s = "#" + CSS.escape(id); if (unique(s)) return s; }
  const name = el.getAttribute("name");
  if (name) { const s = el.tagName.toLowerCase() + "[name=\"" + cssString(name) + "\"]"; if (unique(s)) return s; }
  const steps = [];
  let node = el;
  while (node && node.nodeType === 1 && node !== document.documentElement) {
    const nodeID = node.getAttribute("id");
    if (nodeID) { const s = "#" + CSS.escape(nodeID); if (unique(s)) { steps.unshift(s); return steps.join(" > "); } }
    let position = 1;
    for (let sibling = node.previousElementSibling; sibling; sibling = sibling.previousElementSibling)
      if (sibling.tagName === node.tagName) position++;
    steps.unshift(node.tagName.toLowerCase() + ":nth-of-type(" + position + ")");
    node = node.parentElement;
  }
  steps.unshift("html");
  return steps.join(" > ");
};
const isVisible = (el) => {
  const style = getComputedStyle(el);
  if (style.display === "none" || style.visibility === "hidden" || style.visibility === "collapse") return false;
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
};
const isDisabled = (el) => el.disabled === true || el.getAttribute("aria-disabled") === "true" ||
  !!(el.closest && el.closest("fieldset[disabled]"));
const isSecure = (el) => {
  const tag = el.tagName.toLowerCase();
  if (tag !== "input" && tag !== "textarea" && tag !== "select") return false;
  if (window.__tarqSecret.has(el)) return true;
  const type = (el.getAttribute("type") || "").toLowerCase();
  const words = (el.getAttribute("autocomplete") || "").toLowerCase().trim().split(/\s+/);
  const secure = type === "password" || words.some((w) => w.startsWith("cc-") ||
    w === "current-password" || w === "new-password" || w === "one-time-code");
  if (secure) window.__tarqSecret.add(el);
  return secure;
};
const labelFor = (el) => {
  if (el.labels && el.labels.length > 0) { const label = el.labels[0]; return clean(label.innerText || label.textContent, 200); }
  const aria = el.getAttribute("aria-label");
  if (aria) return clean(aria, 200);
  const ids = (el.getAttribute("aria-labelledby") || "").trim().split(/\s+/).filter((x) => x);
  if (ids.length) {
    const text = clean(ids.map((id) => { const n = document.getElementById(id); return n ? n.textContent : ""; }).join(" "), 200);
    if (text) return text;
  }
  return clean(el.getAttribute("title"), 200);
};
const find = (selector) => { try { return { el: document.querySelector(selector) }; } catch (e) { return { error: "invalid_selector" }; } };
const describe = (el) => {
  const tag = el.tagName.toLowerCase();
  const type = el.getAttribute("type") || (tag === "select" ? "select" : tag === "textarea" ? "textarea" : "");
  return { tag, type: type.toLowerCase(), secure: isSecure(el), disabled: isDisabled(el),
    readOnly: !!el.readOnly, visible: isVisible(el), editable: !!el.isContentEditable };
};
const onHost = (expected) => expected === null ||
  location.hostname.toLowerCase().replace(/^\[/, "").replace(/\]$/, "") === expected;
)JS";

constexpr const char* kRead = R"JS(
const result = { title: clean(document.title, 500), url: location.href, truncated: false };
const full = (document.body && document.body.innerText) || "";
result.textLength = full.length;
result.text = full.slice(0, maxTextChars);
if (full.length > maxTextChars) result.truncated = true;
const take = (list) => { const a = Array.from(list); if (a.length > maxItems) { result.truncated = true; return a.slice(0, maxItems); } return a; };
result.headings = take(document.querySelectorAll("h1,h2,h3,h4,h5,h6")).map((h) =>
  ({ level: Number(h.tagName[1]), text: clean(h.innerText || h.textContent, 300) }));
result.links = take(document.querySelectorAll("a[href]")).map((a) =>
  ({ text: clean(a.innerText || a.getAttribute("aria-label") || a.textContent, 200), href: a.href,
     selector: selectorFor(a), visible: isVisible(a) }));
const field = (el) => {
  const d = describe(el);
  const f = { selector: selectorFor(el), tag: d.tag, type: d.type || "text", name: el.getAttribute("name") || "",
    id: el.getAttribute("id") || "", label: labelFor(el), placeholder: clean(el.getAttribute("placeholder"), 200),
    required: !!el.required, disabled: d.disabled, readOnly: d.readOnly, visible: d.visible, secure: d.secure };
  if (d.secure) { f.value = SECURE; return f; }
  if (d.tag === "select") {
    f.value = Array.from(el.selectedOptions).map((o) => o.value).join(",");
    const options = Array.from(el.options);
    if (options.length > 100) result.truncated = true;
    f.options = options.slice(0, 100).map((o) => ({ value: o.value, text: clean(o.text, 200), selected: o.selected }));
    f.multiple = !!el.multiple;
    return f;
  }
  if (d.type === "checkbox" || d.type === "radio") { f.value = el.value; f.checked = !!el.checked; return f; }
  if (d.type === "file") { f.value = ""; return f; }
  f.value = String(el.value ?? "").slice(0, 2000);
  return f;
};
const isControl = (el) => {
  const tag = el.tagName.toLowerCase();
  if (tag === "select" || tag === "textarea") return true;
  if (tag !== "input") return false;
  return !["submit", "button", "reset", "image"].includes((el.getAttribute("type") || "").toLowerCase());
};
const controls = (root) => Array.from(root.querySelectorAll("input,select,textarea")).filter(isControl);
result.forms = take(document.querySelectorAll("form")).map((form) => {
  const action = form.getAttribute("action");
  let resolved = "";
  try { resolved = action === null ? "" : new URL(action, document.baseURI).href; } catch (e) { resolved = ""; }
  return { selector: selectorFor(form), id: form.getAttribute("id") || "", name: form.getAttribute("name") || "",
    method: (form.getAttribute("method") || "get").toLowerCase(), action: resolved, fields: take(controls(form)).map(field) };
});
result.fields = take(controls(document).filter((el) => !el.form)).map(field);
result.buttons = take(Array.from(document.querySelectorAll("button,input,[role=button]")).filter((el) => {
  const tag = el.tagName.toLowerCase();
  if (tag === "button" || el.getAttribute("role") === "button") return true;
  if (tag !== "input") return false;
  const type = (el.getAttribute("type") || "").toLowerCase();
  return type === "submit" || type === "button" || type === "reset";
})).map((el) => ({ text: clean(el.innerText || el.value || el.getAttribute("aria-label") || el.textContent, 200),
  selector: selectorFor(el),
  type: (el.getAttribute("type") || (el.tagName.toLowerCase() === "button" ? "submit" : "button")).toLowerCase(),
  disabled: isDisabled(el), visible: isVisible(el) }));
result.tables = take(document.querySelectorAll("table")).slice(0, 20).map((table) => {
  const rows = Array.from(table.rows);
  const cells = (row) => Array.from(row.cells).slice(0, maxTableColumns).map((c) => clean(c.innerText || c.textContent, 300));
  let headers = [];
  let body = rows;
  if (rows.length && Array.from(rows[0].cells).every((c) => c.tagName === "TH")) { headers = cells(rows[0]); body = rows.slice(1); }
  if (body.length > maxTableRows) result.truncated = true;
  return { selector: selectorFor(table), caption: table.caption ? clean(table.caption.innerText, 300) : "",
    headers, rowCount: body.length, rows: body.slice(0, maxTableRows).map(cells) };
});
return JSON.stringify(result);
)JS";

constexpr const char* kFill = R"JS(
if (!onHost(expectedHost)) return JSON.stringify({ ok: false, code: "host_changed" });
const found = find(selector);
if (found.error) return JSON.stringify({ ok: false, code: "invalid_selector" });
const el = found.el;
if (!el) return JSON.stringify({ ok: false, code: "not_found" });
const d = describe(el);
if (d.secure && !secret) return JSON.stringify({ ok: false, code: "secret_required", type: d.type });
if (d.disabled || d.readOnly) return JSON.stringify({ ok: false, code: "disabled" });
if (secret && d.tag !== "input" && d.tag !== "textarea") return JSON.stringify({ ok: false, code: "secret_target", type: d.tag });
const fire = (name) => el.dispatchEvent(new Event(name, { bubbles: true, cancelable: false }));
let length = 0;
if (d.tag === "select") {
  const wanted = String(value);
  const options = Array.from(el.options);
  const option = options.find((o) => o.value === wanted) || options.find((o) => clean(o.text) === clean(wanted));
  if (!option) return JSON.stringify({ ok: false, code: "no_such_option" });
  if (el.multiple) option.selected = true; else el.value = option.value;
  length = option.value.length;
  fire("input"); fire("change");
} else if (d.type === "checkbox" || d.type === "radio") {
  const want = checked !== null ? checked : ["true", "on", "1", "yes"].includes(String(value).toLowerCase());
  if (d.type === "radio" && !want) return JSON.stringify({ ok: false, code: "radio_cannot_uncheck" });
  if (el.checked !== want) {
    el.click();
    if (el.checked !== want) { el.checked = want; fire("input"); fire("change"); }
  }
} else if (d.tag === "input" || d.tag === "textarea") {
  if (d.tag === "input" && ["file", "submit", "button", "reset", "image", "hidden"].includes(d.type))
    return JSON.stringify({ ok: false, code: "not_fillable", type: d.type });
  el.focus();
  const proto = d.tag === "input" ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, String(value));
  length = el.value.length;
  fire("input"); fire("change");
} else if (d.editable) {
  el.focus();
  el.textContent = String(value);
  length = String(value).length;
  fire("input");
} else {
  return JSON.stringify({ ok: false, code: "not_fillable", type: d.tag });
}
if (secret) window.__tarqSecret.add(el);
return JSON.stringify({ ok: true, tag: d.tag, type: d.type || "text", secure: d.secure || secret, valueLength: length,
  checked: (d.type === "checkbox" || d.type === "radio") ? el.checked : null });
)JS";

constexpr const char* kClick = R"JS(
if (!onHost(expectedHost)) return JSON.stringify({ ok: false, code: "host_changed" });
const found = find(selector);
if (found.error) return JSON.stringify({ ok: false, code: "invalid_selector" });
const el = found.el;
if (!el) return JSON.stringify({ ok: false, code: "not_found" });
if (el.scrollIntoView) el.scrollIntoView({ block: "center", inline: "center" });
const d = describe(el);
if (!d.visible) return JSON.stringify({ ok: false, code: "not_visible" });
if (d.disabled) return JSON.stringify({ ok: false, code: "disabled" });
const text = d.secure ? "" : clean(el.innerText || el.value || el.getAttribute("aria-label") || "", 200);
const href = d.tag === "a" ? (typeof el.href === "string" ? el.href : "") : "";
el.click();
return JSON.stringify({ ok: true, tag: d.tag, type: d.type, text, href });
)JS";

constexpr const char* kWait = R"JS(
const check = () => {
  if (selector !== null) {
    let el;
    try { el = document.querySelector(selector); } catch (e) { return "invalid_selector"; }
    if (state === "absent") { if (el) return false; }
    else { if (!el) return false; if (state === "visible" && !isVisible(el)) return false; }
  }
  if (text !== null) {
    const haystack = (document.body && document.body.innerText) || "";
    if (!haystack.includes(text)) return false;
  }
  return true;
};
return await new Promise((resolve) => {
  let done = false, observer = null, interval = null, timer = null;
  const finish = (answer) => {
    if (done) return;
    done = true;
    if (observer) observer.disconnect();
    if (interval) clearInterval(interval);
    if (timer) clearTimeout(timer);
    resolve(JSON.stringify(answer));
  };
  const probe = () => {
    const outcome = check();
    if (outcome === "invalid_selector") finish({ matched: false, error: "invalid_selector" });
    else if (outcome === true) finish({ matched: true });
  };
  probe();
  if (done) return;
  observer = new MutationObserver(probe);
  observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
  interval = setInterval(probe, 100);
  timer = setTimeout(() => finish({ matched: false }), sliceMs);
});
)JS";

} // namespace

const std::string& PagePrograms::prologue() {
    static const std::string text = kPrologue;
    return text;
}
const std::string& PagePrograms::read() {
    static const std::string text = prologue() + kRead;
    return text;
}
const std::string& PagePrograms::fill() {
    static const std::string text = prologue() + kFill;
    return text;
}
const std::string& PagePrograms::click() {
    static const std::string text = prologue() + kClick;
    return text;
}
const std::string& PagePrograms::wait() {
    static const std::string text = prologue() + kWait;
    return text;
}

} // namespace tarq::browser
