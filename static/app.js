// Dashboard behaviour: charts from the page's JSON block, report bar widths, upload progress, busy states,
// confirmations, folded panels and bringing messages into view. Every form also works as a plain post
// when this script does not run.
(function () {
  'use strict';

  var rupees = new Intl.NumberFormat('en-IN', { style: 'currency', currency: 'INR', maximumFractionDigits: 2 });
  var wholeRupees = new Intl.NumberFormat('en-IN', { style: 'currency', currency: 'INR', maximumFractionDigits: 0 });
  var plain = new Intl.NumberFormat('en-IN', { maximumFractionDigits: 2 });
  var DOUGHNUT_SLICES = 10;  // the largest files; the rest share one slice
  var narrow = window.matchMedia ? window.matchMedia('(max-width: 700px)') : { matches: false };

  var CHARTS = {
    medicines: { type: 'bar', horizontal: true, money: false, label: 'Quantity', color: '#0f6e8c' },
    surgical_items: { type: 'bar', horizontal: true, money: false, label: 'Quantity', color: '#6b4fbb' },
    quarter_cost: { type: 'bar', money: true, label: 'Cost', color: '#138bb0' },
    source_files: { type: 'doughnut', money: false, label: 'Rows' },
    budget_allocated: { type: 'bar', money: true, label: 'Allocated', color: '#6b4fbb' },
    budget_consumed: { type: 'bar', money: true, label: 'Consumed', color: '#e07b39' },
    budget_available: { type: 'bar', money: true, label: 'Available', color: '#1f7a4d', signed: true }
  };
  var PALETTE = ['#0f6e8c', '#e07b39', '#6b4fbb', '#1f7a4d', '#c2185b', '#8a6d00', '#3a9dbd', '#7b8794',
                 '#b3261e', '#2e7d32', '#5c6bc0', '#00897b'];

  function readChartData() {
    var node = document.getElementById('chart-data');
    if (!node) return {};
    try { return JSON.parse(node.textContent || '{}') || {}; } catch (e) { return {}; }
  }

  function showEmpty(canvas, text) {
    var box = canvas.parentNode;
    var note = document.createElement('div');
    note.className = 'chart-empty';
    note.textContent = text;
    box.classList.add('is-empty');  // no room kept for a chart that is not drawn
    box.appendChild(note);
  }

  // Bidirectional control characters of a stored text drawn as their code points, so that
  // no label can show reversed text as normal text (the page's HTML marks them likewise).
  var BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
  function marked(label) {
    return String(label).replace(BIDI_CONTROLS, function (c) {
      return '[U+' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0') + ']';
    });
  }

  function shorten(label, max) {
    label = marked(label);
    return label.length > max ? label.slice(0, max - 1) + '…' : label;
  }

  // Rows without a quarter come as an empty label.
  function quarterLabels(labels) {
    return labels.map(function (l) { return l === null || l === undefined || String(l).trim() === '' ? '(no quarter)' : l; });
  }

  // The largest slices and one "Other (n files)" slice for the rest.
  function topSlices(labels, values, keep) {
    if (labels.length <= keep + 1) return { labels: labels, values: values };
    var order = labels.map(function (_, i) { return i; });
    order.sort(function (a, b) { return (values[b] || 0) - (values[a] || 0) || a - b; });
    var kept = order.slice(0, keep);
    var rest = order.slice(keep);
    var other = rest.reduce(function (sum, i) { return sum + (values[i] || 0); }, 0);
    return {
      labels: kept.map(function (i) { return labels[i]; }).concat(['Other (' + rest.length + ' files)']),
      values: kept.map(function (i) { return values[i]; }).concat([other])
    };
  }

  function drawCharts() {
    var data = readChartData();
    var drawn = {};
    window.kavCharts = drawn;
    var canvases = document.querySelectorAll('canvas[data-chart]');
    if (typeof window.Chart !== 'function') {
      canvases.forEach(function (c) { showEmpty(c, 'Charts are not available.'); });
      return;
    }
    canvases.forEach(function (canvas) {
      var key = canvas.getAttribute('data-chart');
      var def = CHARTS[key] || { type: 'bar', money: false, label: key };
      var chart = data[key] || { labels: [], values: [] };
      var labels = chart.labels || [];
      var values = chart.values || [];
      if (key === 'quarter_cost') labels = quarterLabels(labels);
      if (def.type === 'doughnut') {
        var slices = topSlices(labels, values, DOUGHNUT_SLICES);
        labels = slices.labels;
        values = slices.values;
      }
      // Nothing but zeros draws an axis from 0 to 1 and says nothing.
      var anything = values.some(function (v) { return Number(v) !== 0; });
      if (!labels.length || !anything) { showEmpty(canvas, 'No data yet'); return; }
      var format = function (v) { return def.money ? rupees.format(v) : plain.format(v); };
      var maxLabel = def.type === 'doughnut' ? (narrow.matches ? 30 : 36)
        : narrow.matches ? (def.horizontal ? 14 : 12) : (def.horizontal ? 24 : 32);
      var colors = def.type === 'doughnut'
        ? labels.map(function (_, i) { return PALETTE[i % PALETTE.length]; })
        : values.map(function (v) { return def.signed && v < 0 ? '#b3261e' : def.color; });
      var config = {
        type: def.type,
        data: {
          labels: labels.map(function (l) { return shorten(l, maxLabel); }),
          datasets: [{ label: def.label, data: values, backgroundColor: colors, borderRadius: def.type === 'bar' ? 4 : 0 }]
        },
        options: {
          responsive: true,
          maintainAspectRatio: false,
          animation: false,  // drawn at once: a settled page sooner, nothing to wait for
          indexAxis: def.horizontal ? 'y' : 'x',
          plugins: {
            legend: { display: def.type === 'doughnut', position: narrow.matches ? 'bottom' : 'right', labels: { boxWidth: 12 } },
            tooltip: {
              callbacks: {
                title: function (items) { return items.length ? marked(labels[items[0].dataIndex]) : ''; },
                label: function (item) { return def.label + ': ' + format(item.raw); }
              }
            }
          }
        }
      };
      if (def.type === 'bar') {
        // Ticks in whole rupees (or whole units): no paise on an axis.
        var valueAxis = {
          beginAtZero: true,
          ticks: {
            precision: 0,
            maxTicksLimit: narrow.matches ? 4 : 8,
            callback: function (v) {
              if (Math.round(v) !== v) return '';
              return def.money ? wholeRupees.format(v) : plain.format(v);
            }
          }
        };
        var labelAxis = { ticks: { autoSkip: true, maxRotation: narrow.matches ? 60 : 0, font: { size: narrow.matches ? 10 : 12 } } };
        config.options.scales = def.horizontal ? { x: valueAxis, y: labelAxis } : { y: valueAxis, x: labelAxis };
      }
      drawn[key] = new window.Chart(canvas, config);
    });
  }

  function formatBytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
    return (n / (1024 * 1024)).toFixed(1) + ' MB';
  }

  // The upload goes through XMLHttpRequest for its progress events. The answer is the
  // redirect's page (the dashboard with the run's message), which replaces this one.
  function setUpUpload() {
    var form = document.getElementById('upload-form');
    if (!form || typeof window.FormData !== 'function') return;
    var box = document.getElementById('upload-progress');
    var bar = document.getElementById('upload-progress-bar');
    var text = document.getElementById('upload-progress-text');
    form.addEventListener('submit', function (event) {
      var files = 0;
      form.querySelectorAll('input[type=file]').forEach(function (input) { files += input.files ? input.files.length : 0; });
      if (!files) return;  // the server answers with its own message
      event.preventDefault();
      var button = form.querySelector('button[type=submit]');
      if (button) button.disabled = true;
      box.hidden = false;
      box.classList.remove('reading');
      bar.style.width = '0%';
      text.textContent = 'Sending ' + files + ' file(s)…';
      var xhr = new XMLHttpRequest();
      xhr.open('POST', form.action);
      xhr.upload.addEventListener('progress', function (e) {
        if (!e.lengthComputable) return;
        var pct = Math.round((e.loaded / e.total) * 100);
        bar.style.width = pct + '%';
        text.textContent = 'Sending ' + files + ' file(s): ' + formatBytes(e.loaded) + ' of ' + formatBytes(e.total) + ' (' + pct + ' %)';
      });
      xhr.upload.addEventListener('load', function () {
        box.classList.add('reading');
        text.textContent = 'Reading PDFs…';
      });
      xhr.addEventListener('load', function () {
        var html = xhr.responseText;
        var url = xhr.responseURL || '/';
        if (!html) { window.location.assign('/'); return; }
        window.history.replaceState(null, '', url);
        document.open();
        document.write(html);
        document.close();
      });
      xhr.addEventListener('error', function () {
        if (button) button.disabled = false;
        box.classList.remove('reading');
        text.textContent = 'The upload failed: the application did not answer.';
      });
      xhr.send(new FormData(form));
    });
  }

  function setUpBusyForms() {
    var folder = document.getElementById('folder-form');
    if (folder) {
      folder.addEventListener('submit', function () {
        var busy = folder.querySelector('.busy');
        var button = folder.querySelector('button[type=submit]');
        if (busy) busy.hidden = false;
        // Disabled after the submission has started, so the form still sends its fields.
        if (button) window.setTimeout(function () { button.disabled = true; }, 0);
      });
    }
    document.querySelectorAll('form[data-confirm]').forEach(function (form) {
      form.addEventListener('submit', function (event) {
        if (!window.confirm(form.getAttribute('data-confirm'))) event.preventDefault();
      });
    });
  }

  // The report's bars get their widths here: the page itself holds no style attributes.
  function sizeBars() {
    document.querySelectorAll('.bar[data-bar]').forEach(function (bar) {
      var pct = parseFloat(bar.getAttribute('data-bar'));
      if (isFinite(pct)) bar.style.width = Math.max(0, Math.min(100, pct)) + '%';
    });
  }

  // A folded panel opens when the page is asked for it (a link to its section, or a message in it).
  function openFoldOf(target) {
    if (!target) return;
    var fold = target.matches && target.matches('details') ? target : target.querySelector && target.querySelector('details.fold');
    for (var node = target; node; node = node.parentElement) {
      if (node.tagName === 'DETAILS') node.open = true;
    }
    if (fold) fold.open = true;
  }

  function setUpFolds() {
    var filters = document.getElementById('filter-fold');
    // On a phone the filter form folds away: the chips above it say what is applied.
    if (filters && narrow.matches && !filters.querySelector('.messages')) filters.open = false;
    var openHash = function () {
      if (window.location.hash.length > 1) openFoldOf(document.getElementById(window.location.hash.slice(1)));
    };
    window.addEventListener('hashchange', openHash);
    openHash();
  }

  // A page asked for at a section (a form's answer) shows that section once the charts have
  // taken their room; a message to show, if any, wins (see revealMessages).
  function revealSection() {
    var target = window.location.hash.length > 1 ? document.getElementById(window.location.hash.slice(1)) : null;
    if (!target || document.querySelector('.messages')) return;
    var scroll = function () { target.scrollIntoView({ block: 'start', behavior: 'instant' }); };
    scroll();
    window.addEventListener('load', scroll, { once: true });
  }

  // After a form's answer the page shows its message: at the section the form is in, below the
  // top bar (scroll-padding-top keeps it clear), also after a reload that would restore the old place.
  function revealMessages() {
    var list = document.querySelector('.messages');
    if (!list) return;
    if ('scrollRestoration' in window.history) window.history.scrollRestoration = 'manual';
    openFoldOf(list);
    var section = list.closest('section') || list;
    var scroll = function () { section.scrollIntoView({ block: 'start', behavior: 'instant' }); };
    scroll();
    // Charts and fonts change heights while the page settles.
    window.addEventListener('load', scroll, { once: true });
  }

  function start() {
    sizeBars();
    setUpFolds();
    drawCharts();
    setUpUpload();
    setUpBusyForms();
    revealSection();
    revealMessages();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();
