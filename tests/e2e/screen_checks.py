"""Checks of what the window draws, read from the page: where characters land (for the text
direction) and how text stands out from its background (contrast)."""

# The box of the first occurrence of `needle` in the text under the element the selector names
# (in the topmost dialog when one is open), inside the first occurrence of `within`; or null.
TEXT_BOX = """
const [selector, needle, within] = arguments;
const dialogs = document.querySelectorAll('[role=dialog]');
const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
for (const root of scope.querySelectorAll(selector)) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    const outer = node.data.indexOf(within);
    const at = outer < 0 ? -1 : node.data.indexOf(needle, outer);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + needle.length);
    const b = range.getBoundingClientRect();
    const r = root.getBoundingClientRect();
    return {left: b.left, right: b.right, top: b.top, bottom: b.bottom,
            root: {left: r.left, right: r.right, top: r.top, bottom: r.bottom}};
  }
}
return null;
"""


def text_box(app, selector, needle, within=None):
    box = app.script(TEXT_BOX, selector, needle, within or needle)
    assert box is not None, (selector, needle, within)
    return box


def reads_before(app, selector, first, then, direction, within=None):
    """`first` is drawn before `then` in the given direction (its start side), on one line;
    both inside the first text that holds `within`, when given."""
    a, b = text_box(app, selector, first, within), text_box(app, selector, then, within)
    assert abs(a["top"] - b["top"]) < 4, (first, then, a, b)
    # By their start edges: a range's box may take in the space beside it.
    if direction == "ltr":
        assert a["left"] < b["left"], (first, then, direction, a, b)
    else:
        assert a["right"] > b["right"], (first, then, direction, a, b)


# Every text node drawn in the topmost dialog (or the whole page when none is open) whose
# colour, over the backgrounds beneath it, comes below 4.5:1. Texts of symbols alone, hidden
# ones and those of controls that are out of use (disabled, or taking no pointer input) are
# left out. Colours of any CSS form are read through a canvas as sRGB.
LOW_CONTRAST = """
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 1;
const ctx = canvas.getContext('2d', {willReadFrequently: true});
const rgba = css => {
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = '#010203';
  ctx.fillStyle = css;
  if (ctx.fillStyle === '#010203' && css !== 'rgb(1, 2, 3)') throw new Error('unread colour ' + css);
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b, a / 255];
};
const over = (top, under) => {
  const a = top[3] + under[3] * (1 - top[3]);
  return [0, 1, 2].map(i => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat([a]);
};
const luminance = c => {
  const [r, g, b] = c.slice(0, 3).map(v => {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const dialogs = document.querySelectorAll('[role=dialog]');
const scope = dialogs.length ? dialogs[dialogs.length - 1] : document.body;
const failures = [];
const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
for (let node; (node = walker.nextNode());) {
  const text = node.data.trim();
  const element = node.parentElement;
  if (!/[\\p{L}\\p{N}]/u.test(text) || !element || element.closest('select, [inert], :disabled')) continue;
  const style = getComputedStyle(element);
  if (style.visibility !== 'visible') continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  const box = range.getBoundingClientRect();
  if (box.width === 0 || box.height === 0 || box.bottom < 0 || box.top > innerHeight) continue;
  let background = [255, 255, 255, 1];
  const chain = [];
  let opacity = 1;
  let unused = false;
  for (let e = element; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    chain.unshift(rgba(s.backgroundColor));
    opacity *= Number(s.opacity);
    if (s.pointerEvents === 'none') unused = true;
  }
  if (unused) continue;
  for (const layer of chain) if (layer[3] > 0) background = over(layer, background);
  const colour = rgba(style.color);
  colour[3] *= opacity;
  const drawn = over(colour, background);
  const [light, dark] = [luminance(drawn), luminance(background)].sort((x, y) => y - x);
  const ratio = (light + 0.05) / (dark + 0.05);
  if (ratio < 4.5) failures.push({text: text.slice(0, 40), ratio: Math.round(ratio * 100) / 100,
                                  colour: style.color, background: chain.filter(c => c[3] > 0).map(String).join(' | ')});
}
return failures;
"""


def low_contrast(app):
    return app.script(LOW_CONTRAST)
