// The compare view: the original and the 8-bit result on top of each other, split by
// a divider dragged on the image, zoomed from fit to 16 × with both halves locked
// together, and the palette as swatches the keyboard can reach.
//
// Both images are decoded into ImageBitmaps and drawn into one canvas the size of the
// view, the original and then the result clipped at the divider, from one scale and
// origin, so no zoom or pan can set the halves apart. The bitmaps are closed when the
// view closes: the memory of a decoded 12000 x 9000 image goes back at once, where an
// <img> leaves it to the browser's image cache. page.js opens it with compareView.open(...).
'use strict';

const compareView = (() => {
  const dialog = document.querySelector('#compare');
  const stage = document.querySelector('#stage');
  const canvas = document.querySelector('#view');
  const context = canvas.getContext('2d');
  const divider = document.querySelector('#divider');
  const busy = stage.querySelector('[data-busy]');
  const level = document.querySelector('#zoom-level');
  const swatches = document.querySelector('#swatches');
  const readout = document.querySelector('#swatch-readout');
  const zoomButtons = [...dialog.querySelectorAll('[data-zoom]')];
  const maxScale = 16;
  const number = new Intl.NumberFormat('en-GB');

  // The shown image: its size, and its two bitmaps once decoded.
  let shown = null;
  let view = { scale: 1, x: 0, y: 0 }; // stage pixel = image pixel × scale + (x, y)
  let split = 0.5; // the divider, as a share of the image's width
  let painting = 0;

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

  // The canvas is drawn once a frame, however many moves came in it.
  function paint() {
    painting = 0;
    if (!shown) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(stage.clientWidth * ratio);
    const height = Math.round(stage.clientHeight * ratio);
    if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, width, height);
    if (!shown.bitmaps) return;
    // Enlarged, each pixel a sharp square; reduced, smoothed from the reduced copies
    // while they are large enough (the canvas's own smoothing from far larger
    // bitmaps keeps reduced copies of them in the browser's cache).
    const { full, reduced } = shown.bitmaps;
    const source = reduced && view.scale * ratio <= reduced.scale ? reduced : full;
    const scale = (view.scale * ratio) / source.scale;
    context.imageSmoothingEnabled = scale < 1;
    context.imageSmoothingQuality = 'low';
    context.setTransform(scale, 0, 0, scale, view.x * ratio, view.y * ratio);
    context.drawImage(source.original, 0, 0);
    context.beginPath();
    context.rect(split * source.original.width, 0, source.original.width, source.original.height);
    context.clip();
    context.drawImage(source.converted, 0, 0);
  }

  function draw() {
    if (!painting) painting = requestAnimationFrame(paint);
    divider.style.left = `${view.x + split * shown.width * view.scale}px`;
    const percent = Math.round(split * 100);
    divider.setAttribute('aria-valuenow', String(percent));
    divider.setAttribute('aria-valuetext', `${percent} % original`);
    stage.style.setProperty('--split', `${percent}%`);
    stage.dataset.scale = String(Number(view.scale.toPrecision(4)));
    stage.dataset.origin = `${view.x},${view.y}`;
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

  const closeBitmaps = (bitmaps) => bitmaps.forEach((bitmap) => bitmap?.close());
  const closeAll = ({ full, reduced }) => [full, reduced].forEach((set) => set && closeBitmaps([set.original, set.converted]));

  // Copies reduced to about twice the fit's size, for the views smaller than that: each
  // halved in turn, a bilinear halving being the mean of every 2 x 2 pixels (a high-quality
  // resize in one step keeps reduced copies of the full bitmap in the browser's cache).
  async function reducedCopies(full) {
    const wanted = 2 * fitScale() * (window.devicePixelRatio || 1);
    if (wanted >= 0.5) return null;
    const halve = async (bitmap, last) => {
      const half = await createImageBitmap(bitmap, { resizeWidth: Math.max(1, Math.round(bitmap.width / 2)),
        resizeHeight: Math.max(1, Math.round(bitmap.height / 2)), resizeQuality: 'low' });
      if (bitmap !== last) bitmap.close();
      return half;
    };
    try {
      let scale = 1;
      let { original, converted } = full;
      while (scale / 2 >= wanted) {
        [original, converted] = await Promise.all([halve(original, full.original), halve(converted, full.converted)]);
        scale /= 2;
      }
      return { original, converted, scale: original.width / full.original.width };
    } catch {
      return null;
    }
  }

  function open({ title, original, converted, image }) {
    document.querySelector('#compare-heading').textContent = `Compare ${title}`;
    const opened = { width: image.width, height: image.height, bitmaps: null };
    shown = opened;
    split = 0.5;
    makeSwatches(image);
    document.querySelector('#palette-heading').textContent = `Palette: ${number.format(image.counts.length)} colours`;
    busy.replaceChildren(element('span', 'spinner'), ' Preparing the image…');
    busy.hidden = false;
    stage.setAttribute('aria-busy', 'true');
    dialog.showModal();
    fit();
    // Both decoded off the page's thread; a view closed meanwhile lets go of them.
    const decoding = [original, converted].map((blob) => createImageBitmap(blob).catch(() => null));
    Promise.all(decoding).then(async ([first, second]) => {
      if (shown !== opened || !first || !second) {
        closeBitmaps([first, second]);
        if (shown !== opened) return;
        stage.removeAttribute('aria-busy');
        busy.textContent = 'This browser cannot show an image this large; the download holds it whole.';
        return;
      }
      const full = { original: first, converted: second, scale: 1 };
      const reduced = await reducedCopies(full);
      if (shown !== opened) {
        closeAll({ full, reduced });
        return;
      }
      stage.removeAttribute('aria-busy');
      busy.hidden = true;
      opened.bitmaps = { full, reduced };
      draw();
    });
  }

  function element(tag, className) {
    const made = document.createElement(tag);
    made.className = className;
    made.setAttribute('aria-hidden', 'true');
    return made;
  }

  dialog.addEventListener('close', () => {
    if (!shown) return;
    if (shown.bitmaps) closeAll(shown.bitmaps);
    shown = null;
    pointers.clear();
    gesture = null;
    // An empty canvas holds no pixels.
    Object.assign(canvas, { width: 0, height: 0 });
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
