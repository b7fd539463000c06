// The dashboard in real Chromium against the running app (started by e2e/run.sh).
// Scenarios run in order on one data folder: each builds on the data the previous left.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');

const BASE = process.env.KAV_URL;
const VOUCHERS = process.env.KAV_VOUCHERS;
const CHECK_VOUCHERS = process.env.KAV_CHECK_VOUCHERS;
const ROW_VOUCHERS = process.env.KAV_ROW_VOUCHERS;
const RUN_DIR = process.env.KAV_RUN_DIR;
const SHOTS = process.env.KAV_SHOTS;
const CHROMIUM = process.env.KAV_CHROMIUM || '/usr/bin/chromium';
const OPENED = process.env.KAV_OPENED;  // the file into which the fake opener writes its addresses

const DRUGS = 'voucher-drugs-q2.pdf';
const TWO_PAGES = 'voucher-check-two-pages.pdf';
const TOTAL_OFF = 'voucher-check-total-off.pdf';
const SURGICAL = 'voucher-surgical-q3.pdf';
// 1,037 generated rows: with the five of SURGICAL still stored, 1,042 match an unfiltered page.
const ROW_FILES = ['rows-a.pdf', 'rows-b.pdf', 'rows-c.pdf'];
const ALL_ROWS = 1042;

// The token of the run directory, as the user's own scripts read it.
function accessToken() {
  return fs.readFileSync(path.join(RUN_DIR, 'access_token'), 'utf8').trim();
}

// Waits until the app answers and the launcher has handed the browser its token link; that
// link is what every browser context opens first.
let TOKEN_LINK = '';
async function waitForApp() {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const res = await fetch(BASE + '/api/ingestion-status', { headers: { Authorization: 'Bearer ' + accessToken() } });
      const opened = fs.existsSync(OPENED) ? fs.readFileSync(OPENED, 'utf8').trim() : '';
      if (res.ok && opened) {
        assert.equal(opened, BASE + '/?token=' + accessToken(), 'the browser is opened once, at the token link');
        TOKEN_LINK = opened;
        return;
      }
    } catch (e) { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error('the app did not answer at ' + BASE + ' or opened no browser');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A browser context that has been let in through the token link, as the user's browser is.
async function admittedContext(browser, options) {
  const context = await browser.newContext(options);
  await context.addInitScript(REPORT_VIOLATIONS);
  const page = await context.newPage();
  const res = await page.goto(TOKEN_LINK);
  assert.equal(res.status(), 200);
  assert.equal(page.url(), BASE + '/', 'the token leaves the address');
  await page.close();
  return context;
}

// Any policy violation of a page fails its scenario, as every console error does.
const REPORT_VIOLATIONS = `document.addEventListener('securitypolicyviolation', (e) => {
  console.error('policy violation: ' + e.violatedDirective + ' ' + e.blockedURI);
});`;

// The entries of a zip file by name, read through its central directory (stored or deflated
// entries: enough for an XLSX file).
function unzip(buffer) {
  const eocd = buffer.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(eocd >= 0, 'a zip file');
  const count = buffer.readUInt16LE(eocd + 10);
  let p = buffer.readUInt32LE(eocd + 16);
  const entries = {};
  for (let i = 0; i < count; i++) {
    assert.equal(buffer.readUInt32LE(p), 0x02014b50, 'a central directory entry');
    const method = buffer.readUInt16LE(p + 10);
    const size = buffer.readUInt32LE(p + 20);
    const nameLength = buffer.readUInt16LE(p + 28);
    const extraLength = buffer.readUInt16LE(p + 30);
    const commentLength = buffer.readUInt16LE(p + 32);
    const local = buffer.readUInt32LE(p + 42);
    const name = buffer.toString('utf8', p + 46, p + 46 + nameLength);
    const start = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    const data = buffer.subarray(start, start + size);
    entries[name] = method === 8 ? zlib.inflateRawSync(data) : Buffer.from(data);
    p += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

async function messages(page) {
  return page.locator('.messages .message').allInnerTexts();
}

// The "Add vouchers" panel folds away once vouchers are stored; the top bar's link opens it.
async function openAddVouchers(page) {
  if (!(await page.locator('#ingest details.fold').evaluate((d) => d.open))) await page.click('.nav a[href="#ingest"]');
  await page.waitForFunction(() => document.querySelector('#ingest details.fold').open);
}

async function cardValue(page, label) {
  const card = page.locator('.card', { has: page.locator('.card-label', { hasText: label }) }).first();
  return (await card.locator('.card-value').innerText()).trim();
}

async function rowCount(page) {
  return page.locator('#rows-table tbody tr:not(.file-total)').count();
}

// Non-transparent pixels on a chart's canvas: the chart was really drawn.
async function paintedPixels(page, key) {
  return page.evaluate((k) => {
    const canvas = document.getElementById('chart-' + k);
    if (!canvas || !canvas.width || !canvas.height) return 0;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
    return n;
  }, key);
}

const scenarios = [];
function scenario(name, fn) { scenarios.push({ name, fn }); }

scenario('without the token link the app lets nothing in', async ({ browser }) => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const res = await page.goto(BASE + '/');
    assert.equal(res.status(), 401);
    assert.match(await page.locator('body').innerText(), /start KAV-pdf again from the application menu or by typing kav/);
    const script = await page.request.get(BASE + '/static/app.js');
    assert.equal(script.status(), 401);
    const wrong = await page.goto(BASE + '/?token=' + 'A'.repeat(43));
    assert.equal(wrong.status(), 401);
    // The right link lets the browser in; the cookie is for the server alone.
    await page.goto(TOKEN_LINK);
    assert.equal(page.url(), BASE + '/');
    assert.equal(await page.evaluate(() => document.cookie), '');
    const [cookie] = await context.cookies(BASE);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.ok(cookie.expires > Date.now() / 1000 + 365 * 24 * 3600, 'the cookie outlives the browser session');
  } finally {
    await context.close();
  }
});

scenario('a fresh dashboard renders without data', async ({ page }) => {
  const res = await page.goto(BASE + '/');
  assert.equal(res.status(), 200);
  assert.match(await page.title(), /Medical Store Issue Dashboard/);
  assert.equal(await page.evaluate(() => typeof window.Chart), 'function');
  assert.match(await page.locator('#rows').innerText(), /No rows match/);
  assert.equal(await page.locator('#chart-medicines + .chart-empty').innerText(), 'No data yet');
  // The quarter filter offers Q1 even without stored quarters.
  assert.deepEqual(await page.locator('#f_quarter option').allInnerTexts(), ['All', 'Q1']);
  assert.ok(fs.existsSync(path.join(RUN_DIR, 'medicines.db')), 'the database lies in the per-user data folder');
});

scenario('upload two vouchers through the upload form', async ({ page, log }) => {
  await page.goto(BASE + '/');
  await page.evaluate(() => {
    const box = document.getElementById('upload-progress');
    new MutationObserver(() => {
      if (!box.hidden) console.log('progress:' + (box.classList.contains('reading') ? 'reading' : 'sending'));
    }).observe(box, { attributes: true });
  });
  // One voucher as the single file, the other among "several files".
  await page.setInputFiles('input[name=pdf_single_file]', path.join(VOUCHERS, DRUGS));
  await page.setInputFiles('input[name=pdf_files]', [path.join(VOUCHERS, SURGICAL)]);
  await Promise.all([
    page.waitForFunction(() => document.querySelector('#rows-table') !== null, null, { timeout: 60000 }),
    page.click('#upload-form button[type=submit]'),
  ]);
  assert.ok(log.includes('progress:sending'), 'the progress bar showed: ' + log.join(', '));
  assert.ok(log.includes('progress:reading'), 'the reading state showed: ' + log.join(', '));
  assert.equal(new URL(page.url()).pathname, '/');

  const shown = await messages(page);
  assert.deepEqual(shown, ['Ingested 9 rows from 2 uploaded PDF files.']);
  assert.equal(await page.locator('.messages .message.success').count(), 1);

  assert.equal(await rowCount(page), 9);
  assert.equal(await cardValue(page, 'Item rows'), '9');
  assert.equal(await cardValue(page, 'Total cost'), '₹6,520.00');
  assert.equal(await cardValue(page, 'Cost with service charge'), '₹6,976.40');
  assert.equal(await cardValue(page, 'Issue vouchers'), '2');
  // Per-file totals of the listed rows: 2,050.00 and 4,470.00 with 7 %.
  const totals = await page.locator('#rows-table .file-total').allInnerTexts();
  assert.equal(totals.length, 2);
  assert.match(totals.join('\n'), /₹2,193\.50/);
  assert.match(totals.join('\n'), /₹4,782\.90/);

  await page.waitForFunction(() => window.kavCharts && window.kavCharts.medicines);
  const labels = await page.evaluate(() => window.kavCharts.medicines.data.labels);
  assert.ok(labels.includes('Paracetamol 500 mg Tab'), labels.join(', '));
  assert.ok((await paintedPixels(page, 'medicines')) > 500, 'the medicines chart is drawn');
  assert.ok((await paintedPixels(page, 'quarter_cost')) > 500, 'the quarter cost chart is drawn');

  // The message was shown once.
  await page.goto(BASE + '/');
  assert.deepEqual(await messages(page), []);

  // The whole folder, chosen as a folder: both files are known by their contents now.
  await openAddVouchers(page);
  await page.setInputFiles('input[name=pdf_folder_files]', VOUCHERS);
  assert.equal(await page.evaluate(() => document.querySelector('input[name=pdf_folder_files]').files.length), 2);
  await Promise.all([
    page.waitForFunction(() => /already ingested/.test(document.body.innerText), null, { timeout: 60000 }),
    page.click('#upload-form button[type=submit]'),
  ]);
  assert.deepEqual(await messages(page),
    ['No new PDF files to ingest. All uploaded files were already ingested earlier.']);
  assert.equal(await rowCount(page), 9);
});

scenario('filter by a medicine (plain form, no JavaScript)', async ({ browser }) => {
  const context = await admittedContext(browser, { javaScriptEnabled: false });
  const page = await context.newPage();
  try {
    await page.goto(BASE + '/');
    await page.selectOption('#f_medicine_name', 'Paracetamol 500 mg Tab');
    await Promise.all([page.waitForNavigation(), page.click('#filter-form button[type=submit]')]);
    const url = new URL(page.url());
    assert.equal(url.searchParams.get('f_medicine_name'), 'Paracetamol 500 mg Tab');
    assert.equal(await rowCount(page), 2);
    const names = await page.locator('#rows-table tbody tr:not(.file-total) td:nth-child(3)').allInnerTexts();
    assert.deepEqual(names, ['Paracetamol 500 mg Tab', 'Paracetamol 500 mg Tab']);
    assert.equal(await cardValue(page, 'Total quantity issued'), '600');
    assert.match(await page.locator('.chips').innerText(), /Paracetamol 500 mg Tab/);
    // The choice stays selected, and the export link carries the filter.
    assert.equal(await page.locator('#f_medicine_name').inputValue(), 'Paracetamol 500 mg Tab');
    const href = await page.locator('#export-link').getAttribute('href');
    assert.equal(new URL(href, BASE).searchParams.get('f_medicine_name'), 'Paracetamol 500 mg Tab');
  } finally {
    await context.close();
  }
});

scenario('save budget allocations and see the ledger', async ({ page }) => {
  await page.goto(BASE + '/');
  await page.selectOption('#ledger_fy', 'FY 2024-25');
  await Promise.all([page.waitForNavigation(), page.click('#budget button:has-text("Show year")')]);
  assert.match(await page.locator('#budget h2').innerText(), /FY 2024-25/);

  const details = page.locator('#budget details.allocation');
  if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
  // Amounts as people write them, one of them unreadable: nothing is saved, and the page
  // comes back at the budget section of the same year with every field as it was typed.
  const amounts = {
    manual_budget_medicine_q1: '₹ 500', manual_budget_medicine_q2: '1,000x', manual_budget_medicine_q3: 'Rs. 1000',
    manual_budget_medicine_q4: '0', manual_budget_surgical_q1: '0', manual_budget_surgical_q2: '',
    manual_budget_surgical_q3: '5,000/-', manual_budget_surgical_q4: 'INR 5000',
  };
  const input = (name) => page.locator(`#allocation-form input[name=${name}]`);
  for (const [name, value] of Object.entries(amounts)) await input(name).fill(value);
  await Promise.all([page.waitForNavigation(), page.click('#allocation-form button[type=submit]')]);

  const refusedUrl = new URL(page.url());
  assert.equal(refusedUrl.searchParams.get('budget_fy'), 'FY 2024-25');
  assert.equal(refusedUrl.hash, '#budget');
  // The section's top is in the viewport, below the sticky top bar (smooth scrolling may
  // still be under way when the load ends).
  const inView = () => {
    const top = document.getElementById('budget').getBoundingClientRect().top;
    const bar = document.querySelector('.topbar').getBoundingClientRect().bottom;
    return top >= bar - 1 && top < window.innerHeight;
  };
  await page.waitForFunction(inView, null, { timeout: 5000 }).catch(() => {});
  const place = await page.evaluate(() => ({
    top: document.getElementById('budget').getBoundingClientRect().top,
    bar: document.querySelector('.topbar').getBoundingClientRect().bottom,
    height: window.innerHeight,
  }));
  assert.ok(place.top >= place.bar - 1 && place.top < place.height, 'the budget section is in view: ' + JSON.stringify(place));
  assert.match(await page.locator('#budget h2').innerText(), /FY 2024-25/);
  assert.equal(await page.locator('#allocation-form input[name=budget_fy]').inputValue(), 'FY 2024-25');
  for (const [name, value] of Object.entries(amounts)) assert.equal(await input(name).inputValue(), value, name);
  assert.equal(await input('manual_budget_medicine_q2').getAttribute('aria-invalid'), 'true');
  assert.equal(await page.locator('#allocation-form input[aria-invalid]').count(), 1);
  const refusal = (await page.locator('#budget .messages .message').allInnerTexts()).join(' ');
  assert.match(refusal, /Invalid budget amount\. Please enter a valid positive number\./);
  assert.match(refusal, /Medicine Q2: "1,000x" cannot be read\./);
  assert.match(await page.locator('#allocation-form .alloc-refused').innerText(), /Medicine Q2 cannot be read/);
  assert.equal(await cardValue(page, 'Budget allocated'), '₹0.00', 'nothing was saved');
  await page.locator('#budget').screenshot({ path: path.join(SHOTS, 'budget-refused.png') });

  await input('manual_budget_medicine_q2').fill('1,000');
  await Promise.all([page.waitForNavigation(), page.click('#allocation-form button[type=submit]')]);

  assert.equal(new URL(page.url()).searchParams.get('budget_fy'), 'FY 2024-25');
  assert.equal(new URL(page.url()).hash, '#budget');
  assert.match((await messages(page)).join(' '), /Budget allocations saved for FY 2024-25/);
  assert.equal(await page.locator('#allocation-form input[aria-invalid]').count(), 0);
  assert.equal(await input('manual_budget_medicine_q1').inputValue(), '500');
  const whole = await page.locator('#ledger-whole tfoot').innerText();
  assert.match(whole, /₹12,500\.00/);  // total allocated
  // Drugs: Q1 500 carries into Q2, 1,500 against 2,193.50 consumed: 693.50 overused; Q3's
  // 1,000 covers the deficit and the 306.50 left lapses after Q4.
  const drugOver = page.locator('#ledger-drug tr.overused');
  assert.equal(await drugOver.count(), 1);
  assert.match(await drugOver.innerText(), /Q2/);
  assert.match(await drugOver.locator('.mark.overused').innerText(), /₹693\.50/);
  assert.match(await page.locator('#ledger-drug tr.lapsed .mark.lapsed').innerText(), /₹306\.50/);
  // Surgical: 5,000 − 4,782.90 in Q3 carries 217.10 into Q4; 5,217.10 lapses.
  const lapse = page.locator('#ledger-surgical tr.lapsed');
  assert.equal(await lapse.count(), 1);
  assert.match(await lapse.locator('.mark.lapsed').innerText(), /₹5,217\.10/);
  assert.equal(await cardValue(page, 'Budget allocated'), '₹12,500.00');
  await page.waitForFunction(() => window.kavCharts && window.kavCharts.budget_allocated);
  assert.ok((await paintedPixels(page, 'budget_allocated')) > 500, 'the allocation chart is drawn');
});

scenario('build a report, save it as a preset and reopen it', async ({ page }) => {
  await page.goto(BASE + '/?f_category=SURGICAL');
  await page.selectOption('#rb_group_by', 'supplier');
  await page.selectOption('#rb_agg', 'sum');
  await page.selectOption('#rb_metric', 'cost');
  await Promise.all([page.waitForNavigation(), page.click('#report-form button:has-text("Build Report")')]);
  const expected = [['City Surgicals', '₹2,150.00'], ['Medi Supplies', '₹1,320.00'], ['Unity Traders', '₹1,000.00']];
  const readReport = async () => {
    const rows = await page.locator('#report-table tbody tr').all();
    return Promise.all(rows.map(async (r) => [await r.locator('td').nth(0).innerText(), await r.locator('td').nth(1).innerText()]));
  };
  assert.deepEqual(await readReport(), expected);
  assert.equal(await page.locator('#report-title').innerText(), 'Sum of Cost by Supplier');
  // The bars are as long as their share of the largest value (set by the script: the page
  // holds no style attributes).
  const bars = await page.locator('#report-table .bar').evaluateAll((els) => els.map((e) => e.style.width));
  assert.deepEqual(bars, ['100%', '61%', '47%']);

  await page.fill('#preset_name', 'Surgical spend by supplier');
  await Promise.all([page.waitForNavigation(), page.click('#save-preset')]);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.match((await messages(page)).join(' '), /Report preset saved\./);
  assert.equal(await page.locator('.presets .preset-open').count(), 1);

  // Opened from an unfiltered page, the preset brings its filter and settings.
  const href = await page.locator('.presets .preset-open').getAttribute('href');
  assert.match(href, /^\/\?preset_id=\d+$/);
  await Promise.all([page.waitForNavigation(), page.click('.presets .preset-open')]);
  assert.ok(new URL(page.url()).searchParams.get('preset_id'));
  assert.deepEqual(await readReport(), expected);
  assert.equal(await rowCount(page), 5);
  assert.match(await page.locator('.chips').innerText(), /SURGICAL/);
  assert.equal(await page.locator('.presets li.selected').count(), 1);
  assert.equal(await page.locator('#rb_group_by').inputValue(), 'supplier');
});

scenario('a populated dashboard, full page', async ({ page, browser }) => {
  await page.goto(BASE + '/?budget_fy=FY%202024-25&rb_group_by=medicine_name&rb_agg=sum&rb_metric=issue_qty');
  await page.waitForFunction(() => window.kavCharts && Object.keys(window.kavCharts).length === 7);
  await page.waitForTimeout(400);  // chart animations
  await page.screenshot({ path: path.join(SHOTS, 'dashboard.png'), fullPage: true });
  const narrowContext = await admittedContext(browser, { viewport: { width: 420, height: 900 } });
  const narrow = await narrowContext.newPage();
  const narrowErrors = [];
  narrow.on('console', (m) => { if (m.type() === 'error') narrowErrors.push(m.text()); });
  await narrow.goto(page.url());
  await narrow.waitForFunction(() => window.kavCharts && Object.keys(window.kavCharts).length === 7);
  await narrow.waitForTimeout(400);
  const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  await narrow.screenshot({ path: path.join(SHOTS, 'dashboard-narrow.png'), fullPage: true });
  await narrowContext.close();
  assert.deepEqual(narrowErrors, [], 'no errors in the narrow page');
  assert.ok(overflow <= 0, 'the narrow page does not scroll sideways (' + overflow + ' px)');
});

scenario('view a source PDF', async ({ page }) => {
  await page.goto(BASE + '/');
  const link = page.locator('#files-table tr', { hasText: DRUGS }).locator('a:has-text("View PDF")');
  const href = await link.getAttribute('href');
  assert.equal(await link.getAttribute('target'), '_blank');
  const res = await page.request.get(new URL(href, BASE).href);
  assert.equal(res.status(), 200);
  assert.equal(res.headers()['content-type'], 'application/pdf');
  const body = await res.body();
  assert.deepEqual(body, fs.readFileSync(path.join(VOUCHERS, DRUGS)));
});

scenario("delete one file's data", async ({ page }) => {
  await page.goto(BASE + '/');
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.accept(); });
  const row = page.locator('#files-table tr', { hasText: DRUGS });
  await Promise.all([page.waitForNavigation(), row.locator('button:has-text("Delete data")').click()]);
  assert.match(asked, /Delete/);
  assert.deepEqual(await messages(page), ['Deleted 4 rows for file: ' + DRUGS]);
  assert.equal(await page.locator('#files-table tbody tr').count(), 1);
  assert.equal(await rowCount(page), 5);
  assert.equal(await cardValue(page, 'Item rows'), '5');
});

scenario('export to Excel with the current filters', async ({ page }) => {
  await page.goto(BASE + '/?f_supplier=City%20Surgicals');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-link')]);
  assert.match(download.suggestedFilename(), /\.xlsx$/);
  const file = await download.path();
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(0, 4).toString('binary'), 'PK\x03\x04');
  const entries = unzip(bytes);
  const sheetName = Object.keys(entries).find((n) => /^xl\/worksheets\/sheet\d+\.xml$/.test(n));
  assert.ok(sheetName, 'a worksheet: ' + Object.keys(entries).join(', '));
  let sheet = entries[sheetName].toString('utf8');
  if (entries['xl/sharedStrings.xml']) sheet += entries['xl/sharedStrings.xml'].toString('utf8');
  assert.ok(sheet.includes('Surgical Gloves 7.5'));
  assert.ok(sheet.includes('Disposable Syringe 5 ml'));
  assert.ok(!sheet.includes('Gauze Bandage 10 cm'), 'the filter applies to the export');

  // The spreadsheet layout: the same filters, named in its title row.
  const [typed] = await Promise.all([page.waitForEvent('download'), page.click('#export-sheet-link')]);
  assert.match(typed.suggestedFilename(), /\.xlsx$/);
  const typedEntries = unzip(fs.readFileSync(await typed.path()));
  const typedSheet = typedEntries['xl/worksheets/sheet1.xml'].toString('utf8');
  assert.ok(typedSheet.includes('Rows where Supplier = City Surgicals'), 'the title names the filter');
  assert.ok(typedSheet.includes('Surgical Gloves 7.5'));
  assert.ok(!typedSheet.includes('Gauze Bandage 10 cm'), 'the filter applies to the spreadsheet');
  assert.match(typedSheet, /<f>SUM\(/, 'a totals row');
});

// The row table's cells of one column (by its header's data-column) over the rows shown.
async function columnTexts(page, column) {
  return page.evaluate((name) => {
    const heads = [...document.querySelectorAll('#rows-table thead th')];
    const index = heads.findIndex((th) => th.dataset.column === name);
    return [...document.querySelectorAll('#rows-table tbody tr:not(.file-total)')]
      .filter((tr) => !tr.hidden && !tr.closest('tbody').hidden)
      .map((tr) => tr.cells[index].textContent.trim());
  }, column);
}

function rupeeNumber(text) {
  return Number(text.replace('₹', '').replace(/,/g, ''));
}

async function sortBy(page, column) {
  await page.locator(`#rows-table thead th[data-column="${column}"] button`).click();
  return page.locator(`#rows-table thead th[data-column="${column}"]`).getAttribute('aria-sort');
}

// Every money cell of the table (and of the file totals) shows rupees on one line.
async function moneyCellsOnOneLine(page) {
  return page.evaluate(() => {
    const bad = [];
    const cells = [...document.querySelectorAll('#rows-table [data-money]')]
      .filter((c) => c.getClientRects().length > 0);
    for (const cell of cells) {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      const style = getComputedStyle(cell);
      if (!/^-?₹[\d,]+\.\d\d$/.test(cell.textContent.trim()) || tops.size !== 1 || style.whiteSpace !== 'nowrap' ||
          style.fontVariantNumeric !== 'tabular-nums') {
        bad.push(cell.textContent + ' lines ' + tops.size + ' ' + style.whiteSpace);
      }
    }
    return { count: cells.length, bad: bad.slice(0, 5) };
  });
}

// Sorting, search, money cells and "Show all" on the page of 1,042 matching rows.
async function exerciseRowTable(page, label) {
  await page.goto(BASE + '/');
  assert.equal(await rowCount(page), 1000, label + ': the page lists 1,000 rows');
  assert.equal(await page.locator('#rows-count').innerText(), '1,000 of 1,000 rows shown');
  const money = await moneyCellsOnOneLine(page);
  assert.ok(money.count >= 2000, label + ': cost and rate of every row, ' + money.count);
  assert.deepEqual(money.bad, [], label + ': money cells in rupees on one line');
  assert.ok((await columnTexts(page, 'cost')).some((t) => /^₹\d,\d{3}\.\d\d$/.test(t)), 'costs written "1,234.50" show in rupees');

  // Cost: numeric order both ways; the file totals step aside while sorted.
  assert.equal(await sortBy(page, 'cost'), 'ascending');
  let costs = (await columnTexts(page, 'cost')).map(rupeeNumber);
  assert.equal(costs.length, 1000);
  for (let i = 1; i < costs.length; i++) assert.ok(costs[i - 1] <= costs[i], label + ': ascending cost at ' + i + ': ' + costs[i - 1] + ' > ' + costs[i]);
  assert.ok(costs[0] < 100 && costs[costs.length - 1] > 1000, 'numbers, not texts, are compared');
  assert.equal(await page.locator('#rows-table tr.file-total:visible').count(), 0, 'no file total between sorted rows');
  assert.match(await page.locator('#rows-state').innerText(), /Sorted by .*, ascending/);
  assert.equal(await sortBy(page, 'cost'), 'descending');
  costs = (await columnTexts(page, 'cost')).map(rupeeNumber);
  for (let i = 1; i < costs.length; i++) assert.ok(costs[i - 1] >= costs[i], label + ': descending cost at ' + i);
  if (label === 'desktop') await page.screenshot({ path: path.join(SHOTS, 'rows-sorted.png') });

  // Issue date: date order; the sort on cost is off.
  assert.equal(await sortBy(page, 'issue_date'), 'ascending');
  assert.equal(await page.locator('#rows-table thead th[data-column="cost"]').getAttribute('aria-sort'), null);
  const dates = await columnTexts(page, 'issue_date');
  const days = dates.map((d) => Date.parse(d + 'T00:00:00Z'));
  assert.ok(days.every((d) => !Number.isNaN(d)), 'stored issue dates: ' + [...new Set(dates)].join(', '));
  for (let i = 1; i < days.length; i++) assert.ok(days[i - 1] <= days[i], label + ': date order at ' + i);
  assert.ok(new Set(dates).size >= 3, 'several dates to order');
  // The keyboard sorts too: the header is a button.
  await page.locator('#rows-table thead th[data-column="issue_date"] button').focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#rows-table thead th[data-column="issue_date"]').getAttribute('aria-sort'), 'descending');
  await page.click('#rows-file-order');
  assert.equal(await page.locator('#rows-table thead th[aria-sort]').count(), 0);
  assert.equal(await page.locator('#rows-table tr.file-total:visible').count(), 3, 'the file totals are back in file order');

  // Search as one types, any letter case, over every cell of a row.
  await page.fill('#rows-search', 'b24001');
  await page.waitForFunction(() => /^10 of 1,000 rows shown$/.test(document.getElementById('rows-count').textContent));
  assert.deepEqual(await columnTexts(page, 'batch_number'), Array.from({ length: 10 }, (_, i) => 'B24001' + i));
  await page.fill('#rows-search', '');
  await page.waitForFunction(() => /^1,000 of 1,000/.test(document.getElementById('rows-count').textContent));

  // Show all: the rows beyond the listing come from /api/rows in the same markup.
  const button = page.locator('#rows-show-all');
  assert.equal(await button.innerText(), 'Show all ' + ALL_ROWS.toLocaleString('en-IN') + ' rows');
  await button.click();
  await page.waitForFunction((n) => document.getElementById('rows-progress').textContent === n + ' of ' + n + ' rows loaded',
    ALL_ROWS.toLocaleString('en-IN'), { timeout: 20000 });
  assert.equal(await rowCount(page), ALL_ROWS);
  assert.equal(await page.locator('#rows-count').innerText(), '1,042 of 1,042 rows shown');
  const last = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('#rows-table tbody tr:not(.file-total)')];
    return [...rows[rows.length - 1].cells].map((c) => c.textContent.trim());
  });
  assert.equal(last[0], SURGICAL, 'the last row of the listing order');
  assert.equal(last[2], 'Paracetamol 500 mg Tab');
  assert.equal(last[8], '₹1.20');
  assert.equal(last[9], '₹120.00');
  const allMoney = await moneyCellsOnOneLine(page);
  assert.ok(allMoney.count >= 2 * ALL_ROWS, 'money cells of the loaded rows too');
  assert.deepEqual(allMoney.bad, []);
  // Sorting and search cover the loaded rows.
  assert.equal(await sortBy(page, 'cost'), 'ascending');
  costs = (await columnTexts(page, 'cost')).map(rupeeNumber);
  assert.equal(costs.length, ALL_ROWS);
  for (let i = 1; i < costs.length; i++) assert.ok(costs[i - 1] <= costs[i], label + ': all rows by cost at ' + i);
  await page.fill('#rows-search', 'GLOVES');
  let gloves = 1;  // the surgical voucher's
  for (let s = 1; s <= 1037; s++) if (s % 12 === 2) gloves++;
  await page.waitForFunction((t) => document.getElementById('rows-count').textContent === t,
    gloves + ' of 1,042 rows shown');
}

scenario('upload vouchers of 1,037 rows', async ({ page }) => {
  await page.goto(BASE + '/');
  assert.equal(await rowCount(page), 5);
  await openAddVouchers(page);
  await page.setInputFiles('input[name=pdf_files]', ROW_FILES.map((f) => path.join(ROW_VOUCHERS, f)));
  await Promise.all([
    page.waitForFunction(() => /Ingested/.test(document.body.innerText), null, { timeout: 60000 }),
    page.click('#upload-form button[type=submit]'),
  ]);
  assert.deepEqual(await messages(page), ['Ingested 1037 rows from 3 uploaded PDF files.']);
  assert.equal(await cardValue(page, 'Item rows'), '1,042');
  assert.equal(await rowCount(page), 1000);
});

scenario('the row table sorts, searches and shows every row (desktop and phone)', async ({ browser }) => {
  const shapes = [['desktop', { width: 1366, height: 768 }], ['phone', { width: 390, height: 844 }]];
  for (const [label, viewport] of shapes) {
    const context = await admittedContext(browser, { viewport });
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await exerciseRowTable(page, label);
      if (label === 'phone') {
        const fit = await page.evaluate(() => {
          const wrap = document.querySelector('#rows-table').closest('.table-wrap');
          wrap.scrollLeft = 400;
          const name = document.querySelector('#rows-table tbody tr:not([hidden]) td:nth-child(3)');
          return {
            page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
            inner: wrap.scrollWidth - wrap.clientWidth,
            scrolled: wrap.scrollLeft,
            nameLeft: Math.round(name.getBoundingClientRect().left - wrap.getBoundingClientRect().left),
          };
        });
        assert.ok(fit.page <= 0, 'the phone page does not scroll sideways (' + fit.page + ' px)');
        assert.ok(fit.inner > 0 && fit.scrolled > 0, 'the table scrolls in its own box');
        assert.ok(Math.abs(fit.nameLeft) <= 2, 'the item name stays in view: ' + fit.nameLeft);
        await page.locator('#rows').scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(SHOTS, 'rows-phone.png') });
      }
      assert.deepEqual(errors, [], label + ': no errors in the page');
    } finally {
      await context.close();
    }
  }
});

scenario('typeahead beside the long drop-downs selects the choice', async ({ page }) => {
  await page.goto(BASE + '/');
  const typeahead = page.locator('#f_supplier + input.typeahead');
  assert.equal(await typeahead.getAttribute('name'), null, 'the form sends only the drop-down');
  const listed = await page.$$eval('#f_supplier-choices option', (os) => os.map((o) => o.value));
  const offered = await page.$$eval('#f_supplier option', (os) => os.map((o) => o.value).filter((v) => v));
  assert.deepEqual(listed, offered);
  for (const id of ['f_medicine_name', 'f_batch_number', 'f_issue_number']) {
    assert.equal(await page.locator('#' + id + ' + input.typeahead').count(), 1, id);
  }
  await typeahead.fill('City Surgicals');
  assert.equal(await page.locator('#f_supplier').inputValue(), 'City Surgicals');
  await Promise.all([page.waitForNavigation(), page.click('#filter-form button[type=submit]')]);
  const url = new URL(page.url());
  assert.equal(url.searchParams.get('f_supplier'), 'City Surgicals');
  assert.equal(await page.locator('#f_supplier + input.typeahead').inputValue(), 'City Surgicals');
});

// Five loads of the page: the medians of the time to the HTML received, to DOMContentLoaded,
// to the load event and to a settled page (every chart made and no chart animation running).
async function timeLoads(page) {
  const times = { html: [], ready: [], load: [], settled: [], sent: [], page: [] };
  for (let i = 0; i < 5; i++) {
    await page.goto(BASE + '/', { waitUntil: 'load' });
    await page.waitForFunction(() => {
      const charts = window.kavCharts;
      if (!charts || !window.Chart) return false;
      const expected = document.querySelectorAll('canvas[data-chart]').length - document.querySelectorAll('.chart-empty').length;
      const made = Object.values(charts);
      return made.length === expected && made.every((c) => !(window.Chart.animator && window.Chart.animator.running(c)));
    }, null, { polling: 'raf', timeout: 20000 });
    const t = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      done({ html: nav.responseEnd, ready: nav.domContentLoadedEventEnd, load: nav.loadEventEnd, settled: performance.now(),
        sent: nav.encodedBodySize, page: nav.decodedBodySize });
    })));
    for (const k of Object.keys(times)) times[k].push(t[k]);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const out = {};
  for (const k of Object.keys(times)) out[k] = median(times[k]).toFixed(0);
  out.loads = times.load.map((x) => x.toFixed(0)).join(', ');
  return out;
}

scenario('page load with 1,000 listed rows (timings, median of 5)', async ({ page }) => {
  const t = await timeLoads(page);
  assert.equal(await rowCount(page), 1000);
  assert.equal(await page.locator('#rows-count').count(), 1, 'the row script ran');
  console.log(`      1,000 listed rows: HTML ${t.html} ms, DOMContentLoaded ${t.ready} ms, load event ${t.load} ms, settled ${t.settled} ms (median of 5; load events ${t.loads})`);
  console.log(`      page ${t.page} bytes of HTML, ${t.sent} bytes sent`);
  assert.ok(Number(t.sent) < Number(t.page) / 3, 'the page travels compressed');
  // The same page without the row script, for its share of the time.
  await page.route('**/static/rows.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  const bare = await timeLoads(page);
  console.log(`      the same without rows.js: HTML ${bare.html} ms, DOMContentLoaded ${bare.ready} ms, load event ${bare.load} ms, settled ${bare.settled} ms`);
});

scenario('delete the generated vouchers again', async ({ page }) => {
  for (const file of ROW_FILES) {
    await page.goto(BASE + '/');
    page.once('dialog', (d) => d.accept());
    const row = page.locator('#files-table tr', { hasText: file });
    await Promise.all([page.waitForNavigation(), row.locator('button:has-text("Delete data")').click()]);
    assert.match((await messages(page)).join(' '), new RegExp('Deleted \\d+ rows for file: ' + file.replace('.', '\\.')));
  }
  assert.equal(await rowCount(page), 5);
  assert.equal(await page.locator('#rows-show-all').count(), 0, 'no "Show all" when every row is listed');
});

scenario('clear all data only with the confirmation', async ({ page }) => {
  await page.goto(BASE + '/');
  await page.fill('#confirm_clear', 'CLEAR');
  await Promise.all([page.waitForNavigation(), page.click('#clear-form button[type=submit]')]);
  assert.match((await messages(page)).join(' '), /Data clear cancelled/);
  assert.equal(await rowCount(page), 5);

  await page.fill('#confirm_clear', 'CLEAR');
  await page.check('#clear-form input[name=confirm_understand]');
  await Promise.all([page.waitForNavigation(), page.click('#clear-form button[type=submit]')]);
  assert.deepEqual(await messages(page), ['All ingested data has been cleared. You can start fresh.']);
  assert.match(await page.locator('#rows').innerText(), /No rows match/);
  assert.match(await page.locator('#files').innerText(), /No files ingested yet/);
  assert.equal(await cardValue(page, 'Item rows'), '0');
});

// The image pixels under a few cell boxes of the overlay: the ruling lines of the drawn page
// lie on the boxes' left and top sides. Returns one entry per checked cell.
async function overlayAgainstImage(page, section) {
  return page.evaluate(async (id) => {
    const figure = document.getElementById(id);
    const img = figure.querySelector('.page-image img');
    const svg = figure.querySelector('svg.overlay');
    if (!img.complete) await new Promise((r) => img.addEventListener('load', r, { once: true }));
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const dark = (x, y) => {
      const i = (Math.round(y) * canvas.width + Math.round(x)) * 4;
      return pixels[i] < 200 && pixels[i + 1] < 200 && pixels[i + 2] < 200;
    };
    const near = (x, y, dx, dy) => {
      for (let k = -2; k <= 2; k++) if (dark(x + k * dx, y + k * dy)) return true;
      return false;
    };
    const view = svg.viewBox.baseVal;
    const scale = img.naturalWidth / view.width;
    const imgBox = img.getBoundingClientRect();
    const svgBox = svg.getBoundingClientRect();
    const cells = [...svg.querySelectorAll('rect.cell')];
    const picked = [cells[0], cells[1], cells[2], cells[Math.floor(cells.length / 2)], cells[cells.length - 1]];
    return {
      sameBox: Math.abs(imgBox.left - svgBox.left) < 1 && Math.abs(imgBox.top - svgBox.top) < 1 &&
        Math.abs(imgBox.width - svgBox.width) < 1 && Math.abs(imgBox.height - svgBox.height) < 1,
      scaleMatches: Math.abs(img.naturalHeight / view.height - scale) < 0.02,
      cells: picked.map((c) => {
        const x0 = c.x.baseVal.value * scale, y0 = c.y.baseVal.value * scale;
        const w = c.width.baseVal.value * scale, h = c.height.baseVal.value * scale;
        return {
          row: c.dataset.row || '',
          left: near(x0, y0 + h / 2, 1, 0),
          top: near(x0 + Math.min(6, w / 4), y0, 0, 1),
          right: near(x0 + w, y0 + h / 2, 1, 0),
          bottom: near(x0 + Math.min(6, w / 4), y0 + h, 0, 1),
          // A ruling line at least 5 px inside the box would be a misplaced box.
          insideClear: !dark(x0 + 5, y0 + h / 2) || !dark(x0 + w - 5, y0 + h / 2),
        };
      }),
    };
  }, section);
}

scenario('the check page shows what was read from each page', async ({ page, browser }) => {
  await page.goto(BASE + '/');
  await openAddVouchers(page);
  await page.setInputFiles('input[name=pdf_files]', [path.join(CHECK_VOUCHERS, TWO_PAGES), path.join(CHECK_VOUCHERS, TOTAL_OFF)]);
  await Promise.all([
    page.waitForFunction(() => document.querySelector('#rows-table') !== null, null, { timeout: 60000 }),
    page.click('#upload-form button[type=submit]'),
  ]);
  assert.deepEqual(await messages(page), ['Ingested 8 rows from 2 uploaded PDF files.']);
  // Linked from the source-file list and from the latest run's list of files.
  const fromList = await page.locator('#files-table tr', { hasText: TWO_PAGES })
    .locator('a:has-text("Check what was read")').getAttribute('href');
  const fromOutcomes = await page.locator('#run-outcomes li', { hasText: TWO_PAGES })
    .locator('a:has-text("Check what was read")').getAttribute('href');
  assert.equal(fromList, fromOutcomes);
  await Promise.all([page.waitForNavigation(), page.locator('#files-table tr', { hasText: TWO_PAGES })
    .locator('a:has-text("Check what was read")').click()]);
  assert.equal(new URL(page.url()).pathname, '/source-file/check');

  // Both pages, each with its image drawn and the overlay over it.
  assert.equal(await page.locator('section.check-page').count(), 2);
  await page.waitForFunction(() => [...document.querySelectorAll('.page-image img')].every((i) => i.complete && i.naturalWidth > 0));
  for (const id of ['page-1', 'page-2']) {
    const found = await overlayAgainstImage(page, id);
    assert.ok(found.sameBox, id + ': the overlay covers the image exactly');
    assert.ok(found.scaleMatches, id + ': the image has the page\'s proportions');
    for (const c of found.cells) {
      assert.ok(c.left && c.top && c.right && c.bottom, id + ' ' + c.row + ': ruling lines on the cell box ' + JSON.stringify(c));
      assert.ok(c.insideClear, id + ' ' + c.row + ': no ruling line inside the cell box');
    }
  }

  // The rows stored are the rows /api/rows lists for the file, by serial number, name and cost.
  const stored = await page.$$eval('tr[data-fate=stored]', (rows) => rows.map((r) => {
    const cells = [...r.querySelectorAll('td')].slice(1).map((td) => td.innerText.trim());
    return [cells[0], cells[1], cells[8]].join(' | ');
  }));
  const api = await (await page.request.get(BASE + '/api/rows')).json();
  const listed = api.rows.filter((r) => r.source_file === TWO_PAGES)
    .map((r) => [r.s_no, r.medicine_name, r.cost].join(' | '));
  assert.equal(stored.length, 4);
  assert.deepEqual([...stored].sort(), [...listed].sort());
  assert.equal(await page.locator('#stored-rows').innerText(), '4');
  const ids = await page.$$eval('tr[data-fate=stored]', (rows) => rows.map((r) => r.dataset.storedId));
  assert.equal(new Set(ids).size, 4, 'each stored row has its own id');

  // Dropped rows with their reasons; header rows on both pages.
  assert.equal(await page.locator('tr[data-fate=header]').count(), 2);
  const dropped = await page.$$eval('tr[data-fate=not-item] td.fate', (tds) => tds.map((td) => td.innerText));
  assert.deepEqual(dropped, ['dropped: no serial number', 'dropped: a totals row (blocked word "total") (the printed total)']);
  assert.match(await page.locator('#total-check').innerText(), /₹3,900\.00, stored rows add up to ₹3,900\.00: they agree/);
  assert.match(await page.locator('#database-check').innerText(), /exactly the rows a reading of the file gives/);
  // Page 2 carries the issue number over from page 1.
  assert.match(await page.locator('#page-2 .context').innerText(), /IV\/410\/2024\s+carried over from page 1/);
  await page.screenshot({ path: path.join(SHOTS, 'check-page.png'), fullPage: true });

  // A voucher whose totals row does not add up says by how much.
  await page.goto(BASE + '/source-file/check?source_file=' + encodeURIComponent(TOTAL_OFF));
  assert.match(await page.locator('#total-check').innerText(), /₹4,100\.00, stored rows add up to ₹3,900\.00: ⚠ differs by ₹200\.00/);
  assert.equal(await page.locator('li.check-item.warn', { has: page.locator('#total-check') }).count(), 1);

  // Page images only of files the system read, and no page that the file lacks.
  const image = await page.request.get(BASE + '/source-file/page.png?source_file=' + encodeURIComponent(TWO_PAGES) + '&page=2');
  assert.equal(image.status(), 200);
  assert.equal(image.headers()['content-type'], 'image/png');
  assert.equal((await page.request.get(BASE + '/source-file/page.png?source_file=' + encodeURIComponent(TWO_PAGES) + '&page=3')).status(), 404);
  assert.equal((await page.request.get(BASE + '/source-file/check?source_file=nothing.pdf')).status(), 404);

  // On a phone, without JavaScript: everything but nothing missing, and no sideways scroll.
  const phone = await admittedContext(browser, { viewport: { width: 390, height: 844 }, javaScriptEnabled: false });
  const narrow = await phone.newPage();
  await narrow.goto(BASE + '/source-file/check?source_file=' + encodeURIComponent(TWO_PAGES));
  assert.equal(await narrow.locator('tr[data-fate=stored]').count(), 4);
  const overflow = await narrow.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, 'the narrow check page does not scroll sideways (' + overflow + ' px)');
  await narrow.screenshot({ path: path.join(SHOTS, 'check-page-phone.png'), fullPage: true });
  await phone.close();
});

// What a store keeper sees of the page: figures first, messages at their forms, money on
// one line, nothing sideways on a phone and a print layout whose tables fit the paper.
const LAYOUT = {
  // The visible part of an element below the sticky top bar: its top and bottom in the viewport.
  async place(page, selector) {
    return page.evaluate((sel) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      const bar = document.querySelector('.topbar');
      const sticky = bar && getComputedStyle(bar).position === 'sticky';
      return { top: r.top, bottom: r.bottom, barBottom: sticky ? bar.getBoundingClientRect().bottom : 0, height: innerHeight };
    }, selector);
  },
  // Money elements whose text runs over more than one line, or that show no ₹.
  async wrappedMoney(page) {
    return page.evaluate(() => {
      const bad = [];
      document.querySelectorAll('[data-money]').forEach((el) => {
        if (!el.offsetParent || !el.textContent.trim()) return;
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1 || !el.textContent.includes('₹')) bad.push(el.textContent.trim());
      });
      return bad;
    });
  },
  async sideways(page) {
    return page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  },
};

function assertShownBelowBar(where, what) {
  assert.ok(where, what + ': not on the page');
  assert.ok(where.top >= where.barBottom - 1, what + ' hides under the top bar: ' + JSON.stringify(where));
  assert.ok(where.top < where.height, what + ' is below the screen: ' + JSON.stringify(where));
}

scenario('figures come first, messages show at their forms, money stays on one line, print fits the paper', async ({ browser }) => {
  // A fixed folder inside the run directory, named relative to it (so that it is the same
  // folder for the program under Wine).
  const fixedName = 'e2e-fixed';
  const fixed = path.join(RUN_DIR, fixedName);
  fs.mkdirSync(fixed, { recursive: true });
  for (const [name, viewport] of [['desktop', { width: 1366, height: 768 }], ['phone', { width: 390, height: 844 }]]) {
    const context = await admittedContext(browser, { viewport });
    const page = await context.newPage();
    await page.goto(BASE + '/');
    await page.waitForFunction(() => window.kavCharts && Object.keys(window.kavCharts).length > 0);
    if (name === 'desktop') {
      // The key figures and the budget summary are in the first screen.
      const cards = await LAYOUT.place(page, '#figures .cards:not(.budget-cards)');
      const budget = await LAYOUT.place(page, '#figures .budget-cards');
      assert.ok(cards.bottom <= viewport.height, 'key figures end at ' + cards.bottom);
      assert.ok(budget.bottom <= viewport.height, 'budget summary ends at ' + budget.bottom);
    } else {
      const cards = await LAYOUT.place(page, '#figures .card');
      assert.ok(cards.bottom <= viewport.height, 'the first key figure ends at ' + cards.bottom);
      assert.equal(await page.locator('#filter-fold').evaluate((d) => d.open), false, 'the filter form folds away on a phone');
    }
    await page.screenshot({ path: path.join(SHOTS, 'first-screen-' + name + '.png') });
    await page.waitForTimeout(300);  // chart animations
    await page.locator('#charts').screenshot({ path: path.join(SHOTS, 'charts-' + name + '.png') });
    await page.locator('#budget').screenshot({ path: path.join(SHOTS, 'budget-' + name + '.png') });
    assert.deepEqual(await LAYOUT.wrappedMoney(page), [], 'money on one line with ₹');
    assert.ok((await LAYOUT.sideways(page)) <= 0, 'no sideways scroll');

    // Each form's answer comes back at its own section with the message in view.
    const forms = [
      ['settings', async () => { await page.fill('#institution_name', 'District Hospital Store'); await page.click('#settings form[action="/settings/institution"] button'); }],
      ['report', async () => { await page.fill('#preset_name', ''); await page.click('#save-preset'); }],
    ];
    for (const [section, submit] of forms) {
      await Promise.all([page.waitForNavigation(), submit()]);
      await page.waitForLoadState('load');
      assert.equal(new URL(page.url()).hash, '#' + section);
      assertShownBelowBar(await LAYOUT.place(page, '#' + section + ' .messages'), name + ' message of the ' + section + ' form');
      await page.screenshot({ path: path.join(SHOTS, 'message-' + section + '-' + name + '.png') });
    }
    // A report built with the plain form comes back at the report.
    await page.selectOption('#rb_group_by', 'medicine_name');
    await Promise.all([page.waitForNavigation(), page.click('#report-form button[type=submit]:not([formaction])')]);
    assertShownBelowBar(await LAYOUT.place(page, '#report-title'), name + ' report title');
    await context.close();
  }

  // The charts' own rules, on chart data made for them: a quarter-less bar is named, many files
  // become the ten largest and one "Other", zeros draw no axis, and axis ticks hold no paise.
  {
    const context = await admittedContext(browser, { viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    await page.route(BASE + '/', async (route) => {
      const response = await route.fetch();
      const files = Array.from({ length: 15 }, (_, i) => 'file-' + (i + 1) + '.pdf');
      const data = {
        quarter_cost: { labels: ['Q1', 'Q2', ''], values: [1234.5, 99.25, 10] },
        source_files: { labels: files, values: files.map((_, i) => i + 1) },
        budget_allocated: { labels: ['Q1', 'Q2', 'Q3', 'Q4'], values: [0, 0, 0, 0] },
      };
      const body = (await response.text()).replace(/(<script type="application\/json" id="chart-data">)[^<]*/, '$1' + JSON.stringify(data));
      await route.fulfill({ response, body });
    });
    await page.goto(BASE + '/');
    await page.waitForFunction(() => window.kavCharts && window.kavCharts.source_files);
    const seen = await page.evaluate(() => {
      const quarter = window.kavCharts.quarter_cost;
      const ticks = quarter.scales.y.ticks.map((t) => quarter.scales.y.options.ticks.callback(t.value)).filter((t) => t);
      return {
        quarters: quarter.data.labels,
        ticks,
        files: window.kavCharts.source_files.data.labels,
        fileValues: window.kavCharts.source_files.data.datasets[0].data,
        allocated: !!window.kavCharts.budget_allocated,
        allocatedNote: document.querySelector('#chart-budget_allocated').parentNode.innerText.trim(),
      };
    });
    assert.deepEqual(seen.quarters, ['Q1', 'Q2', '(no quarter)']);
    assert.ok(seen.ticks.length > 1 && seen.ticks.every((t) => /^₹[\d,]+$/.test(t)), 'whole-rupee ticks: ' + seen.ticks.join(' '));
    assert.equal(seen.files.length, 11);
    assert.equal(seen.files[0], 'file-15.pdf');
    assert.equal(seen.files[10], 'Other (5 files)');
    assert.equal(seen.fileValues[10], 1 + 2 + 3 + 4 + 5);
    assert.equal(seen.allocated, false);
    assert.equal(seen.allocatedNote, 'No data yet');
    await context.close();
  }

  // New files of the fixed folder: the message of a reload is in view, even from the page's end.
  {
    const context = await admittedContext(browser, { viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    await page.goto(BASE + '/');
    await page.fill('#fixed_folder_path', fixedName);
    await Promise.all([page.waitForNavigation(), page.click('#settings form[action="/settings/fixed-folder"] button')]);
    fs.copyFileSync(path.join(VOUCHERS, DRUGS), path.join(fixed, 'fixed-' + DRUGS));
    // A file changed moments ago may still be being written: it is left for a later load.
    const past = new Date(Date.now() - 120000);
    fs.utimesSync(path.join(fixed, 'fixed-' + DRUGS), past, past);
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.reload();
    await page.waitForLoadState('load');
    assert.equal(await page.locator('.messages .message.success').count(), 1, (await messages(page)).join(' '));
    assertShownBelowBar(await LAYOUT.place(page, '.messages'), 'message of the fixed folder after a reload');
    await page.screenshot({ path: path.join(SHOTS, 'message-reload.png') });
    // Turned off again, and the file's rows removed, for whatever runs later.
    await page.fill('#fixed_folder_path', '');
    await Promise.all([page.waitForNavigation(), page.click('#settings form[action="/settings/fixed-folder"] button')]);
    page.once('dialog', (d) => d.accept());
    await Promise.all([page.waitForNavigation(),
      page.locator('#files-table tr', { hasText: 'fixed-' + DRUGS }).locator('button:has-text("Delete data")').click()]);

    // Print: A4 portrait for the ledger and a report, landscape for the rows; no table wider
    // than the paper, no forms, the institution, the period and a signature line.
    await page.goto(BASE + '/?rb_group_by=medicine_name&rb_agg=sum&rb_metric=issue_qty');
    await page.emulateMedia({ media: 'print' });
    const fits = async (width, selector) => {
      await page.setViewportSize({ width, height: 1100 });
      return page.evaluate((sel) => [...document.querySelectorAll(sel)].filter((t) => t.offsetParent)
        .map((t) => ({ id: t.id || t.className, over: t.getBoundingClientRect().right - document.documentElement.clientWidth }))
        .filter((t) => t.over > 1), selector);
    };
    assert.deepEqual(await fits(718, '.ledger-table, #report-table'), [], 'ledger and report fit A4 portrait');
    assert.deepEqual(await fits(1047, '#rows-table'), [], 'the rows fit A4 landscape');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('form, .topbar')].filter((f) => f.offsetParent).length), 0, 'no forms in print');
    const head = await page.locator('.print-head').innerText();
    assert.match(head, /District Hospital Store/);
    assert.match(head, /Period:/);
    assert.match(await page.locator('.print-sign').innerText(), /Signature/);
    await page.setViewportSize({ width: 718, height: 1100 });
    await page.screenshot({ path: path.join(SHOTS, 'print.png'), fullPage: true });
    await page.pdf({ path: path.join(SHOTS, 'print.pdf'), format: 'A4', printBackground: true });
    await context.close();
  }
  fs.rmSync(fixed, { recursive: true, force: true });
});

(async () => {
  for (const name of ['KAV_URL', 'KAV_VOUCHERS', 'KAV_CHECK_VOUCHERS', 'KAV_ROW_VOUCHERS', 'KAV_RUN_DIR', 'KAV_SHOTS', 'KAV_OPENED']) {
    if (!process.env[name]) throw new Error(name + ' is not set; run e2e/run.sh');
  }
  await waitForApp();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    // The sandbox stays on unless this runs as root, where Chromium cannot start with it.
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    // Playwright gives the browser a fresh temporary profile of its own.
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  let failed = 0;
  try {
    for (const s of scenarios) {
      const context = await admittedContext(browser, { viewport: { width: 1400, height: 900 }, acceptDownloads: true });
      const page = await context.newPage();
      const log = [];
      const errors = [];
      page.on('console', (m) => { log.push(m.text()); if (m.type() === 'error') errors.push(m.text()); });
      page.on('pageerror', (e) => errors.push(e.message));
      const started = Date.now();
      try {
        await s.fn({ page, browser, log });
        assert.deepEqual(errors, [], 'no errors in the page');
        console.log(`ok    ${s.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL  ${s.name}\n      ${(e && e.stack || String(e)).split('\n').join('\n      ')}`);
        await page.screenshot({ path: path.join(SHOTS, 'failure-' + scenarios.indexOf(s) + '.png'), fullPage: true }).catch(() => {});
        // Later scenarios build on this one's data.
        break;
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(failed ? `e2e: ${failed} scenario(s) failed` : `e2e: all ${scenarios.length} scenarios passed`);
  console.log('screenshot: ' + path.join(SHOTS, 'dashboard.png'));
  process.exit(failed ? 1 : 0);
})().catch((e) => { console.error(e); process.exit(1); });
