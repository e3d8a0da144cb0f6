// The compare view: the original and the 8-bit result on top of each other, split by
// a divider dragged on the image, zoomed from fit to 16 × with both halves locked
// together, and the palette as swatches the keyboard can reach.
//
// The two images sit in one layer moved and scaled by a single transform, and the
// result is clipped at the divider in the image's own coordinates, so no zoom or pan
// can set the halves apart. page.js opens it with compareView.open(...).
'use strict';

const compareView = (() => {
  const dialog = document.querySelector('#compare');
  const stage = document.querySelector('#stage');
  const layers = stage.querySelector('.layers');
  const clip = stage.querySelector('.converted-clip');
  const divider = document.querySelector('#divider');
  const busy = stage.querySelector('[data-busy]');
  const level = document.querySelector('#zoom-level');
  const swatches = document.querySelector('#swatches');
  const readout = document.querySelector('#swatch-readout');
  const zoomButtons = [...dialog.querySelectorAll('[data-zoom]')];
  const maxScale = 16;
  const number = new Intl.NumberFormat('en-GB');

  // The shown image: its size, and the URLs this view made (revoked on closing).
  let shown = null;
  let view = { scale: 1, x: 0, y: 0 }; // stage pixel = image pixel × scale + (x, y)
  let split = 0.5; // the divider, as a share of the image's width
  let images = { original: null, converted: null };

  const stageSize = () => ({ width: stage.clientWidth, height: stage.clientHeight });
  const fitScale = () => {
    const { width, height } = stageSize();
    return Math.min(width / shown.width, height / shown.height);
  };
  const scaleRange = () => [Math.min(fitScale(), 1), Math.max(fitScale(), maxScale)];

  // An image smaller than the view is centred in it; a larger one cannot be pulled
  // past its edges.
  function place(scale, x, y) {
    const [low, high] = scaleRange();
    scale = Math.min(high, Math.max(low, scale));
    const { width, height } = stageSize();
    const clamp = (offset, size, room) => (size <= room ? (room - size) / 2 : Math.min(0, Math.max(room - size, offset)));
    view = { scale, x: clamp(x, shown.width * scale, width), y: clamp(y, shown.height * scale, height) };
    draw();
  }

  function draw() {
    layers.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
    layers.classList.toggle('enlarged', view.scale > 1);
    clip.style.clipPath = `inset(0 0 0 ${split * 100}%)`;
    divider.style.left = `${view.x + split * shown.width * view.scale}px`;
    const percent = Math.round(split * 100);
    divider.setAttribute('aria-valuenow', String(percent));
    divider.setAttribute('aria-valuetext', `${percent} % original`);
    stage.style.setProperty('--split', `${percent}%`);
    stage.dataset.scale = String(Number(view.scale.toPrecision(4)));
    level.textContent = `${view.scale.toFixed(view.scale < 10 ? 2 : 1)} ×`;
    const fit = Math.abs(view.scale - fitScale()) < 1e-6;
    for (const button of zoomButtons) {
      const mode = button.dataset.zoom;
      if (mode === 'fit') button.setAttribute('aria-pressed', String(fit));
      if (mode === 'actual') button.setAttribute('aria-pressed', String(view.scale === 1));
      if (mode === 'in') button.disabled = view.scale >= scaleRange()[1];
      if (mode === 'out') button.disabled = view.scale <= scaleRange()[0];
    }
    stage.classList.toggle('pannable', shown.width * view.scale > stage.clientWidth + 0.5 ||
      shown.height * view.scale > stage.clientHeight + 0.5);
  }

  // Zooms to `scale`, keeping the image's point under (at x, at y) of the stage where it is.
  function zoomAt(scale, atX, atY) {
    const imageX = (atX - view.x) / view.scale;
    const imageY = (atY - view.y) / view.scale;
    const [low, high] = scaleRange();
    const next = Math.min(high, Math.max(low, scale));
    place(next, atX - imageX * next, atY - imageY * next);
  }
  // The keys and buttons zoom about the divider, half way down the view.
  const dividerPoint = () => [view.x + split * shown.width * view.scale, stageSize().height / 2];
  const zoomBy = (factor) => zoomAt(view.scale * factor, ...dividerPoint());
  function actualSize() {
    // 1:1 shows the pixels on both sides of the divider.
    const { width, height } = stageSize();
    place(1, width / 2 - split * shown.width, height / 2 - shown.height / 2);
  }
  const fit = () => place(fitScale(), 0, 0);

  function setSplit(share) {
    split = Math.min(1, Math.max(0, share));
    draw();
  }
  const splitAt = (clientX) => setSplit((clientX - stage.getBoundingClientRect().left - stage.clientLeft - view.x) /
    (shown.width * view.scale));

  // --- pointers: one drags the divider or pans, two pinch --------------------------
  const pointers = new Map(); // pointerId -> { x, y }
  let gesture = null;
  const point = (event) => {
    const box = stage.getBoundingClientRect();
    return { x: event.clientX - box.left - stage.clientLeft, y: event.clientY - box.top - stage.clientTop };
  };
  function startGesture(event) {
    const all = [...pointers.values()];
    if (all.length >= 2) {
      const [a, b] = all;
      gesture = { kind: 'pinch', distance: Math.hypot(a.x - b.x, a.y - b.y) || 1, scale: view.scale,
        middle: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, view: { ...view } };
    } else if (event.target === divider || !stage.classList.contains('pannable')) {
      gesture = { kind: 'divider' };
      if (event.target !== divider) splitAt(event.clientX);
    } else {
      gesture = { kind: 'pan', from: all[0], view: { ...view } };
    }
  }
  stage.addEventListener('pointerdown', (event) => {
    if (!shown || event.button > 0) return;
    event.preventDefault();
    stage.setPointerCapture(event.pointerId);
    pointers.set(event.pointerId, point(event));
    startGesture(event);
  });
  stage.addEventListener('pointermove', (event) => {
    if (!pointers.has(event.pointerId) || !gesture) return;
    pointers.set(event.pointerId, point(event));
    const all = [...pointers.values()];
    if (gesture.kind === 'divider') splitAt(event.clientX);
    else if (gesture.kind === 'pan') {
      place(view.scale, gesture.view.x + all[0].x - gesture.from.x, gesture.view.y + all[0].y - gesture.from.y);
    } else if (all.length >= 2) {
      const [a, b] = all;
      const middle = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      // The image's point under the fingers' first middle follows their middle now.
      const scale = gesture.scale * (Math.hypot(a.x - b.x, a.y - b.y) / gesture.distance);
      const imageX = (gesture.middle.x - gesture.view.x) / gesture.view.scale;
      const imageY = (gesture.middle.y - gesture.view.y) / gesture.view.scale;
      const [low, high] = scaleRange();
      const next = Math.min(high, Math.max(low, scale));
      place(next, middle.x - imageX * next, middle.y - imageY * next);
    }
  });
  const lift = (event) => {
    if (!pointers.delete(event.pointerId)) return;
    gesture = null;
    // The finger left on the glass after a pinch pans from where it is.
    if (pointers.size === 1) gesture = { kind: 'pan', from: [...pointers.values()][0], view: { ...view } };
  };
  stage.addEventListener('pointerup', lift);
  stage.addEventListener('pointercancel', lift);
  stage.addEventListener('wheel', (event) => {
    if (!shown) return;
    event.preventDefault();
    const lines = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? stage.clientHeight : 1;
    const at = point(event);
    zoomAt(view.scale * Math.exp(-event.deltaY * lines * 0.002), at.x, at.y);
  }, { passive: false });

  // --- keys --------------------------------------------------------------------------
  stage.addEventListener('keydown', (event) => {
    if (!shown || event.altKey || event.ctrlKey || event.metaKey) return;
    const step = event.shiftKey ? 0.1 : 0.01;
    const pan = 0.1 * Math.min(stage.clientWidth, stage.clientHeight);
    const keys = {
      '+': () => zoomBy(Math.SQRT2),
      '=': () => zoomBy(Math.SQRT2),
      '-': () => zoomBy(Math.SQRT1_2),
      '−': () => zoomBy(Math.SQRT1_2),
      0: fit,
      1: actualSize,
    };
    const onDivider = {
      ArrowLeft: () => setSplit(split - step),
      ArrowRight: () => setSplit(split + step),
      ArrowDown: () => setSplit(split - step),
      ArrowUp: () => setSplit(split + step),
      PageDown: () => setSplit(split - 0.1),
      PageUp: () => setSplit(split + 0.1),
      Home: () => setSplit(0),
      End: () => setSplit(1),
    };
    const onStage = {
      ArrowLeft: () => place(view.scale, view.x + pan, view.y),
      ArrowRight: () => place(view.scale, view.x - pan, view.y),
      ArrowUp: () => place(view.scale, view.x, view.y + pan),
      ArrowDown: () => place(view.scale, view.x, view.y - pan),
    };
    const action = keys[event.key] ?? (event.target === divider ? onDivider : onStage)[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });
  for (const button of zoomButtons) {
    const actions = { fit, actual: actualSize, in: () => zoomBy(2), out: () => zoomBy(0.5) };
    button.addEventListener('click', () => shown && actions[button.dataset.zoom]());
  }
  window.addEventListener('resize', () => {
    if (shown) place(view.scale, view.x, view.y);
  });

  // --- swatches: one stop for the tab key, the arrow keys go from one to the next ----
  function showSwatch(swatch) {
    readout.textContent = swatch ? swatch.dataset.value : '';
  }
  swatches.addEventListener('keydown', (event) => {
    const all = [...swatches.children];
    const at = all.indexOf(document.activeElement);
    if (at < 0) return;
    const columns = Math.max(1, all.filter((item) => item.offsetTop === all[0].offsetTop).length);
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns, Home: -at, End: all.length - 1 - at };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const next = all[Math.min(all.length - 1, Math.max(0, at + moves[event.key]))];
    all[at].tabIndex = -1;
    next.tabIndex = 0;
    next.focus();
  });
  swatches.addEventListener('focusin', (event) => showSwatch(event.target.closest('li')));
  swatches.addEventListener('pointerover', (event) => showSwatch(event.target.closest('li')));

  function makeSwatches(image) {
    const pixels = image.width * image.height;
    const items = [];
    for (let slot = 0; slot < image.counts.length; slot++) {
      const [b, g, r] = image.palette.subarray(4 * slot, 4 * slot + 3);
      const hex = `#${[r, g, b].map((value) => value.toString(16).padStart(2, '0')).join('')}`;
      const share = ((100 * image.counts[slot]) / pixels).toFixed(2);
      const value = `${hex}: ${number.format(image.counts[slot])} pixels, ${share} %`;
      const swatch = document.createElement('li');
      swatch.tabIndex = items.length === 0 ? 0 : -1;
      swatch.dataset.value = value;
      const words = document.createElement('span');
      words.className = 'visually-hidden';
      words.textContent = value;
      swatch.append(words);
      swatch.style.backgroundColor = hex;
      items.push(swatch);
    }
    swatches.replaceChildren(...items);
    showSwatch(items[0]);
  }

  // Fresh image elements each time: what the browser decoded for the last ones goes
  // with them once nothing refers to them.
  function freshImage(old) {
    const made = old.cloneNode(false);
    made.removeAttribute('src');
    old.replaceWith(made);
    return made;
  }

  function open({ title, original, converted, image }) {
    document.querySelector('#compare-heading').textContent = `Compare ${title}`;
    shown = { width: image.width, height: image.height };
    split = 0.5;
    const urls = { original: URL.createObjectURL(original), converted: URL.createObjectURL(converted) };
    shown.urls = urls;
    images = { original: freshImage(layers.querySelector('#original')), converted: freshImage(clip.querySelector('#converted')) };
    for (const [name, element] of Object.entries(images)) {
      element.width = image.width;
      element.height = image.height;
      element.src = urls[name];
    }
    layers.style.width = `${image.width}px`;
    layers.style.height = `${image.height}px`;
    makeSwatches(image);
    document.querySelector('#palette-heading').textContent = `Palette: ${number.format(image.counts.length)} colours`;
    busy.hidden = false;
    stage.setAttribute('aria-busy', 'true');
    dialog.showModal();
    fit();
    const ready = () => {
      if (shown?.urls !== urls) return;
      busy.hidden = true;
      stage.removeAttribute('aria-busy');
    };
    Promise.all(Object.values(images).map((element) => element.decode())).then(ready, ready);
  }

  dialog.addEventListener('close', () => {
    if (!shown) return;
    for (const url of Object.values(shown.urls)) URL.revokeObjectURL(url);
    shown = null;
    pointers.clear();
    gesture = null;
    for (const element of Object.values(images)) element.removeAttribute('src');
    freshImage(images.original);
    freshImage(images.converted);
    images = { original: null, converted: null };
    swatches.replaceChildren();
  });
  dialog.querySelector('[data-close]').addEventListener('click', () => dialog.close());
  // A click on the backdrop closes the view; a drag that only ends there does not.
  let downOnBackdrop = false;
  dialog.addEventListener('pointerdown', (event) => {
    downOnBackdrop = event.target === dialog;
  });
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog && downOnBackdrop) dialog.close();
  });

  return { open };
})();
