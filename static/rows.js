// The row table: sorting by a column header, a search box that narrows the rows as one types,
// typeahead boxes beside the long exact-value drop-downs of the filter form, and "Show all"
// that loads the rows beyond the page's listing from /api/rows. Without this script the
// table and the drop-downs work as plain HTML.
(function () {
  'use strict';

  var RUPEE = '\u20B9';
  var BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
  var count = new Intl.NumberFormat('en-IN');
  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  // ---- Numbers as the page writes them -------------------------------------------------

  // "1234567" -> "12,34,567": the last three digits, then groups of two.
  function groupIndian(digits) {
    if (digits.length <= 3) return digits;
    var head = digits.slice(0, -3);
    var first = head.length % 2 === 0 ? 2 : 1;
    var out = head.slice(0, first);
    for (var k = first; k < head.length; k += 2) out += ',' + head.slice(k, k + 2);
    return out + ',' + digits.slice(-3);
  }

  // |x| rounded to two decimals from its exact binary value, ties to even: [integer, decimals].
  function fixedTwo(x) {
    x = Math.abs(x);
    var exact = x >= 1e21 ? BigInt(x).toString() + '.' : x.toFixed(100);
    var dot = exact.indexOf('.');
    var integer = exact.slice(0, dot);
    var frac = (exact.slice(dot + 1) + '000').slice(0, Math.max(3, exact.length - dot - 1));
    var cents = BigInt(integer + frac.slice(0, 2));
    var rest = frac.slice(2).replace(/0+$/, '');
    if (rest > '5' || (rest === '5' && cents % 2n === 1n)) cents += 1n;
    var text = cents.toString().padStart(3, '0');
    return [text.slice(0, -2), text.slice(-2)];
  }

  // ₹12,34,567.89; -₹0.00 for -0.001.
  function formatInr(value) {
    if (!isFinite(value)) return String(value);
    var parts = fixedTwo(value);
    return (value < 0 ? '-' : '') + RUPEE + groupIndian(parts[0]) + '.' + parts[1];
  }

  var PLAIN = /^[+-]?(\d+\.?\d*|\.\d+)$/;
  var GROUPED = /^[+-]?([1-9]\d{0,2}(,\d{3})+|[1-9]\d?(,\d\d)*,\d{3})(\.\d*)?$/;

  // A stored amount in rupees: plain decimal text or text with valid grouping commas; any
  // other text as it is.
  function formatInrText(text) {
    var t = text.trim();
    if (!t) return formatInr(0);
    if (!PLAIN.test(t) && !GROUPED.test(t)) return text;
    var v = parseFloat(t.replace(/,/g, '').replace(/^([+-]?)\./, '$10.'));
    return isFinite(v) ? formatInr(v) : text;
  }

  // A computed quantity: two decimals at most, trailing zeros dropped, Indian grouping.
  function figureText(value) {
    if (!isFinite(value)) return '0';
    var parts = fixedTwo(value);
    var out = groupIndian(parts[0]);
    var decimals = parts[1].replace(/0+$/, '');
    if (decimals) out += '.' + decimals;
    return value < 0 && out !== '0' ? '-' + out : out;
  }

  // ---- Sort keys -----------------------------------------------------------------------

  // The number a cell shows (rupee sign and grouping commas allowed), or NaN.
  function numberKey(text) {
    var t = text.replace(RUPEE, '').replace(/[\s,]/g, '');
    return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(t) ? parseFloat(t) : NaN;
  }

  var MONTHS = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september',
                'october', 'november', 'december'];
  function monthOf(word) {
    word = word.toLowerCase();
    for (var m = 0; m < 12; m++) {
      if (word === MONTHS[m] || word === MONTHS[m].slice(0, 3)) return m + 1;
    }
    return 0;
  }
  function dayNumber(y, m, d) {
    if (!(y >= 1 && m >= 1 && m <= 12 && d >= 1)) return NaN;
    var days = [31, (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
    return d <= days[m - 1] ? y * 10000 + m * 100 + d : NaN;
  }
  // Stored dates are YYYY-MM-DD; a text kept as written may still be one of the written forms
  // (day first, then month first with slashes). NaN for anything else.
  function dateKey(text) {
    var t = text.trim(), r;
    if ((r = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t)) || (r = /^(\d{4})\/(\d{1,2})\/(\d{1,2})$/.exec(t))) {
      return dayNumber(+r[1], +r[2], +r[3]);
    }
    if ((r = /^(\d{1,2})([-/.])(\d{1,2})\2(\d{4})$/.exec(t))) {
      var dmy = dayNumber(+r[4], +r[3], +r[1]);
      return isNaN(dmy) && r[2] === '/' ? dayNumber(+r[4], +r[1], +r[3]) : dmy;
    }
    if ((r = /^(\d{1,2})([-/])([A-Za-z]+)\2(\d{4})$/.exec(t))) return dayNumber(+r[4], monthOf(r[3]), +r[1]);
    return NaN;
  }

  // ---- Shown texts ----------------------------------------------------------------------

  // A stored text into a cell as the server writes it: plain ASCII bare; anything else
  // isolated, with each bidirectional control as a visible mark of its code point.
  function putText(cell, text) {
    if (/^[\x00-\x7F]*$/.test(text)) { cell.textContent = text; return; }
    var bdi = document.createElement('bdi');
    var run = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (!BIDI_CONTROLS.test(c)) { run += c; continue; }
      if (run) bdi.appendChild(document.createTextNode(run));
      run = '';
      var mark = document.createElement('span');
      mark.className = 'bidi-mark';
      mark.textContent = 'U+' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
      bdi.appendChild(mark);
    }
    if (run) bdi.appendChild(document.createTextNode(run));
    cell.appendChild(bdi);
  }

  // ---- Typeahead beside the exact-value drop-downs --------------------------------------

  var TYPEAHEAD = ['f_medicine_name', 'f_batch_number', 'f_supplier', 'f_issue_number'];
  function setUpTypeahead(id) {
    var select = document.getElementById(id);
    if (!select) return;
    var values = {};
    var list = document.createElement('datalist');
    list.id = id + '-choices';
    Array.prototype.forEach.call(select.options, function (o) {
      if (!o.value || o.value === '__HAS_VALUE__') return;
      values[o.value] = true;
      var choice = document.createElement('option');
      choice.value = o.value;
      if (BIDI_CONTROLS.test(o.value)) choice.label = o.text;  // the marked text
      list.appendChild(choice);
    });
    var input = document.createElement('input');
    input.type = 'text';
    input.className = 'typeahead';
    input.autocomplete = 'off';
    input.placeholder = 'Type to find…';
    input.setAttribute('list', list.id);
    var label = document.querySelector('label[for="' + id + '"]');
    input.setAttribute('aria-label', 'Find ' + (label ? label.textContent.trim() : 'a value'));
    input.value = select.value === '__HAS_VALUE__' ? '' : select.value;
    // Only the drop-down sends a value: a typed choice selects itself there.
    input.addEventListener('input', function () {
      var v = input.value;
      var known = Object.prototype.hasOwnProperty.call(values, v);
      if (known) select.value = v;
      else if (v === '') select.value = '';
      input.classList.toggle('no-match', v !== '' && !known);
    });
    select.addEventListener('change', function () {
      input.value = select.value === '__HAS_VALUE__' ? '' : select.value;
      input.classList.remove('no-match');
    });
    select.parentNode.insertBefore(list, select.nextSibling);
    select.parentNode.insertBefore(input, select.nextSibling);
  }

  // ---- The row table --------------------------------------------------------------------

  function setUpTable(table) {
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var kinds = heads.map(function (th) { return th.getAttribute('data-kind') || 'text'; });
    var columns = heads.map(function (th) { return th.getAttribute('data-column'); });
    var tools = document.getElementById('rows-tools');
    var search = document.getElementById('rows-search');
    var countText = document.getElementById('rows-count');
    var state = document.getElementById('rows-state');
    var note = document.getElementById('rows-totals-note');
    var groups = [];
    var rows = [];
    var sort = null;  // { column, direction: 1 or -1 }
    var sortedBody = null;

    function addRow(tr, group) {
      rows.push({ tr: tr, group: group, order: rows.length, text: null, keys: [] });
    }
    Array.prototype.forEach.call(table.tBodies, function (tbody) {
      var group = { tbody: tbody, total: tbody.querySelector('tr.file-total') };
      groups.push(group);
      Array.prototype.forEach.call(tbody.rows, function (tr) {
        if (tr !== group.total) addRow(tr, group);
      });
    });

    function cellText(row, column) {
      var cell = row.tr.cells[column];
      return cell ? cell.textContent.trim() : '';
    }
    function key(row, column) {
      if (row.keys[column] === undefined) {
        var text = cellText(row, column);
        var kind = kinds[column];
        var value = kind === 'date' ? dateKey(text) : kind === 'text' ? NaN : numberKey(text);
        row.keys[column] = { text: text, value: value };
      }
      return row.keys[column];
    }
    // Blank cells last in both directions; numbers and dates before texts that are none;
    // equal keys keep the listing order.
    function compare(a, b) {
      var ka = key(a, sort.column), kb = key(b, sort.column);
      var blankA = ka.text === '', blankB = kb.text === '';
      if (blankA !== blankB) return blankA ? 1 : -1;
      var result = 0;
      var numA = !isNaN(ka.value), numB = !isNaN(kb.value);
      if (numA && numB) result = ka.value - kb.value;
      else if (numA !== numB) result = numA ? -1 : 1;
      else result = collator.compare(ka.text, kb.text);
      return result * sort.direction || a.order - b.order;
    }

    function place() {
      var fragment;
      if (sort) {
        if (!sortedBody) {
          sortedBody = document.createElement('tbody');
          sortedBody.className = 'sorted';
          table.appendChild(sortedBody);
        }
        fragment = document.createDocumentFragment();
        rows.slice().sort(compare).forEach(function (row) { fragment.appendChild(row.tr); });
        sortedBody.appendChild(fragment);
        groups.forEach(function (g) { g.tbody.hidden = true; });
      } else {
        rows.forEach(function (row) { row.group.tbody.appendChild(row.tr); });
        groups.forEach(function (g) {
          if (g.total) g.tbody.appendChild(g.total);
          g.tbody.hidden = false;
        });
        if (sortedBody) sortedBody.remove();
        sortedBody = null;
      }
      heads.forEach(function (th, i) {
        if (sort && sort.column === i) th.setAttribute('aria-sort', sort.direction > 0 ? 'ascending' : 'descending');
        else th.removeAttribute('aria-sort');
      });
      filter();
    }

    function filter() {
      var query = search.value.trim().toLowerCase();
      var shown = 0;
      rows.forEach(function (row) {
        if (query && row.text === null) {
          row.text = Array.prototype.map.call(row.tr.cells, function (c) { return c.textContent.trim(); })
            .join('\n').toLowerCase();
        }
        var hide = query !== '' && row.text.indexOf(query) < 0;
        if (row.tr.hidden !== hide) row.tr.hidden = hide;
        if (!hide) shown++;
      });
      groups.forEach(function (g) { if (g.total) g.total.hidden = query !== ''; });
      countText.textContent = count.format(shown) + ' of ' + count.format(rows.length) + ' rows shown';
      var says = [];
      if (sort) {
        says.push('Sorted by ' + heads[sort.column].textContent.trim() + ', ' +
          (sort.direction > 0 ? 'ascending' : 'descending') + ': the rows of all files in one list, without the file totals.');
      }
      if (query && !sort) says.push('File totals are hidden while the search narrows the rows.');
      state.textContent = '';
      if (says.length) {
        state.appendChild(document.createTextNode(says.join(' ') + ' '));
        if (sort) {
          var back = document.createElement('button');
          back.type = 'button';
          back.className = 'link';
          back.id = 'rows-file-order';
          back.textContent = 'Back to file order';
          back.addEventListener('click', function () { sort = null; place(); heads[0].querySelector('button').focus(); });
          state.appendChild(back);
        }
      }
      state.hidden = says.length === 0;
    }

    // Each header is a button: a click sorts ascending, the next descending, the third
    // brings the file order back.
    heads.forEach(function (th, i) {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'sort';
      while (th.firstChild) button.appendChild(th.firstChild);
      th.appendChild(button);
      button.addEventListener('click', function () {
        if (!sort || sort.column !== i) sort = { column: i, direction: 1 };
        else if (sort.direction > 0) sort.direction = -1;
        else sort = null;
        place();
      });
    });

    var pending = 0;
    search.addEventListener('input', function () {
      window.cancelAnimationFrame(pending);
      pending = window.requestAnimationFrame(filter);
    });

    // The rows of one /api/rows answer after the first `from`, as the server writes them.
    function buildRow(record) {
      var tr = document.createElement('tr');
      columns.forEach(function (column, i) {
        var td = document.createElement('td');
        if (column === null) {
          td.textContent = figureText(Number(record.total_quantity));
        } else {
          var value = record[column];
          var text = value === null || value === undefined ? '' : String(value);
          if (kinds[i] === 'money' && text.trim() !== '') {
            td.setAttribute('data-money', '');
            putText(td, formatInrText(text));
          } else {
            putText(td, text);
          }
        }
        tr.appendChild(td);
      });
      return tr;
    }

    var showAll = document.getElementById('rows-show-all');
    var progress = document.getElementById('rows-progress');
    if (showAll) {
      showAll.addEventListener('click', function () {
        var matching = Number(showAll.getAttribute('data-matching'));
        showAll.disabled = true;
        progress.textContent = 'Loading rows…';
        fetch(showAll.getAttribute('data-api'), { credentials: 'same-origin', headers: { Accept: 'application/json' } })
          .then(function (res) {
            if (!res.ok) throw new Error('the application answered ' + res.status);
            return res.json();
          })
          .then(function (answer) {
            var records = answer.rows || [];
            var at = rows.length;
            var group = null, file = null;
            // Appended a few hundred at a time, so that the page stays responsive and the
            // progress shows.
            function step() {
              var end = Math.min(records.length, at + 500);
              for (; at < end; at++) {
                var record = records[at];
                if (!group || record.source_file !== file) {
                  file = record.source_file;
                  group = { tbody: document.createElement('tbody'), total: null };
                  group.tbody.className = 'file-group loaded';
                  table.insertBefore(group.tbody, sortedBody);
                  groups.push(group);
                }
                var tr = buildRow(record);
                group.tbody.appendChild(tr);
                addRow(tr, group);
              }
              progress.textContent = count.format(rows.length) + ' of ' + count.format(matching);
              if (at < records.length) { window.requestAnimationFrame(step); return; }
              showAll.remove();
              if (rows.length < matching) {
                progress.textContent = count.format(rows.length) + ' of ' + count.format(matching) +
                  ' rows loaded: the page loads at most ' + count.format(records.length) +
                  '; narrow the filters or export to Excel for the rest.';
              } else {
                progress.textContent = count.format(rows.length) + ' of ' + count.format(matching) + ' rows loaded';
              }
              if (note) note.textContent = 'File totals cover the rows the page listed at first, not the rows loaded afterwards.';
              place();
            }
            step();
          })
          .catch(function (e) {
            showAll.disabled = false;
            progress.textContent = 'The rows could not be loaded: ' + e.message + '.';
          });
      });
    }

    tools.hidden = false;
    filter();
  }

  function start() {
    TYPEAHEAD.forEach(setUpTypeahead);
    var table = document.getElementById('rows-table');
    if (table && table.tHead) setUpTable(table);
    window.kavRows = { formatInrText: formatInrText, figureText: figureText, dateKey: dateKey };
  }

  // The script comes after the page's markup, so it sets the table up at once: before the
  // charts' first layout, which then lays the table out once with its header buttons.
  if (document.getElementById('filter-form') || document.readyState !== 'loading') {
    start();
  } else {
    document.addEventListener('DOMContentLoaded', start);
  }
})();
