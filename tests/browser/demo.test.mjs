// The demo site in a real browser: headless Chromium from the system, driven
// by playwright-core, against a demo that run.sh serves with lighttpd on a
// loopback port of its own. KIVORA_DEMO_URL is that server's address,
// KIVORA_DEMO_RUN_DIR its run directory (spool, data, temporary files).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const base = process.env.KIVORA_DEMO_URL;
const runDir = process.env.KIVORA_DEMO_RUN_DIR;
const stepTimeout = 10_000;
const testTimeout = 30_000;

let browser;

before(async () => {
  assert.ok(base && runDir, 'run through tests/browser/run.sh, which sets KIVORA_DEMO_URL and KIVORA_DEMO_RUN_DIR');
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    timeout: 30_000,
  });
});

after(async () => {
  await browser?.close();
});

// Runs `body` with a page of a fresh browser context (its own cookies) and
// closes the context afterwards.
async function withPage(body) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(stepTimeout);
    page.setDefaultNavigationTimeout(stepTimeout);
    return await body(page, context);
  } finally {
    await context.close();
  }
}

// Clicks what `locator` finds and waits for the page that the click loads.
async function submit(page, locator) {
  const [response] = await Promise.all([page.waitForNavigation(), locator.click()]);
  return response;
}

async function text(locator) {
  return (await locator.innerText()).replace(/\s+/g, ' ').trim();
}

// Text that this run writes into the shared demo data, so a test finds its
// own entries and not those of an earlier test.
const unique = `${process.pid}-${Date.now().toString(36)}`;

test('every page of the navigation has the shared header and footer and runs without an error', { timeout: 60_000 }, async () => {
  await withPage(async (page) => {
    await page.goto(`${base}/`);
    assert.equal(await page.title(), 'Welcome – Kivora demo');
    const links = await page.locator('header.site nav a').evaluateAll((all) => all.map((a) => a.href));
    assert.ok(links.length >= 10, `navigation has ${links.length} links`);
    for (const link of links) {
      const response = await page.goto(link);
      assert.equal(response.status(), 200, link);
      assert.equal(await page.locator('header.site nav a').count(), links.length, link);
      assert.equal(await page.locator('footer.site').count(), 1, link);
      assert.equal(await page.locator('main h1').count(), 1, link);
      assert.equal(await page.locator('.error').count(), 0, `${link} shows an error section`);
    }
  });
});

test('a page that does not exist shows the error section of the message catalogue', { timeout: testTimeout }, async () => {
  await withPage(async (page) => {
    await page.goto(`${base}/`);
    await submit(page, page.getByRole('link', { name: 'A page that does not exist' }));
    const error = page.locator('.error');
    assert.equal(await text(error.locator('h2')), 'Sorry, this page could not be completed');
    assert.match(await text(error), /Error Code = 10220: The page you asked for does not exist\./);
    await submit(page, error.getByRole('link', { name: 'Back to the start page' }));
    assert.equal(await text(page.locator('main h1')), 'Welcome');
  });
});

test('the validated form refuses wrong entries with their messages, then accepts correct ones', { timeout: testTimeout }, async () => {
  await withPage(async (page) => {
    await page.goto(`${base}/kv/form.kvt`);
    await page.getByLabel('Age').fill('7');
    await page.getByLabel('E-mail').fill('nobody');
    await page.getByLabel('Date of the visit').fill('someday');
    await submit(page, page.getByRole('button', { name: 'Send' }));
    const refusal = await text(page.locator('body'));
    for (const message of ['Error Code = 10010',
                           'Please give your name.',
                           'The value entered for the age field must be between 18 and 120 (your entry was 7).',
                           "Please give an e-mail address such as me@example.com. (You entered 'nobody')",
                           'Please give the date as MM/DD/YYYY.']) {
      assert.ok(refusal.includes(message), `"${message}" missing from: ${refusal}`);
    }
    assert.equal(await page.locator('#thanks').count(), 0);

    await page.goto(`${base}/kv/form.kvt`);
    await page.getByLabel('Name').fill('<i>Ada</i>');
    await page.getByLabel('Age').fill('41.6');
    await page.getByLabel('E-mail').fill('ada@example.com');
    await page.getByLabel('Date of the visit').fill('03/15/2026');
    await submit(page, page.getByRole('button', { name: 'Send' }));
    const thanks = page.locator('#thanks');
    // The name comes back as the text typed, not as markup.
    assert.equal(await text(thanks), 'Thank you, <i>Ada</i>. Your entries passed every rule.');
    assert.equal(await thanks.locator('i').count(), 0);
    const details = await text(page.locator('main ul'));
    assert.match(details, /rounded to a whole number\): 42 /);
    assert.match(details, /E-mail: ada@example\.com/);
    assert.match(details, /Date of the visit: 03\/15\/2026/);
  });
});

test('an uploaded file is shown line by line and its stored copy removed', { timeout: testTimeout }, async () => {
  const stored = () => fs.readdirSync(path.join(runDir, 'tmp')).sort();
  let kept;
  await withPage(async (page) => {
    await page.goto(`${base}/kv/upload.kvt`);
    const file = { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('first line\nsecond <b>line</b>\n') };
    await page.getByLabel('File').setInputFiles(file);
    await submit(page, page.getByRole('button', { name: 'Upload' }));
    assert.match(await text(page.locator('body')), /Please add a note to your file\./);
    // A refused form never reaches the template, so the engine's copy of
    // that upload stays; only the page that receives a file removes it.
    kept = stored();

    await page.goto(`${base}/kv/upload.kvt`);
    await page.getByLabel('File').setInputFiles(file);
    await page.getByLabel('Note').fill('my notes');
    await submit(page, page.getByRole('button', { name: 'Upload' }));
    assert.equal(await text(page.locator('#received')),
                 'Received the file notes.txt (the name your browser sent) with the note “my notes”.');
    assert.deepEqual(await page.locator('#lines li').allInnerTexts(), ['first line', 'second <b>line</b>']);
    assert.match(await text(page.locator('main')), /The engine stored it under the logical path \\Temp\\\S+\./);
  });
  assert.deepEqual(stored(), kept, 'the stored copy of the upload is deleted');
});

test('signing the guest book posts, then redirects to the book, which shows the entry once', { timeout: testTimeout }, async () => {
  await withPage(async (page) => {
    await page.goto(`${base}/kv/guestbook.kvt`);
    const message = `Hello from the browser test ${unique}`;
    await page.getByLabel('Your name').fill('Tester');
    await page.getByLabel('Your message').fill(message);
    const response = await submit(page, page.getByRole('button', { name: 'Sign the book' }));

    const post = response.request().redirectedFrom();
    assert.ok(post, 'the post was answered with a redirect');
    assert.equal(post.method(), 'POST');
    assert.equal(new URL(post.url()).pathname, '/kv/guestbook_sign.kvt');
    assert.equal((await post.response()).status(), 302);
    assert.equal(response.request().method(), 'GET');
    assert.equal(page.url(), `${base}/kv/guestbook.kvt?signed=1`);
    assert.match(await text(page.locator('#signed')), /Thank you for signing the guest book\./);

    const entry = page.locator('#entries li', { hasText: message });
    assert.equal(await text(entry), `Tester wrote: ${message}`);
    await page.reload();
    assert.equal(await entry.count(), 1, 'reloading after the redirect posts nothing again');
  });
});

test('the cookie counter rises with every reload and starts afresh in a new browser', { timeout: testTimeout }, async () => {
  await withPage(async (page, context) => {
    await page.goto(`${base}/kv/visits.kvt`);
    assert.match(await text(page.locator('main')), /This is your first visit\./);
    for (const visit of [2, 3, 4]) {
      await page.reload();
      assert.equal(await text(page.locator('#visits')), String(visit));
      assert.equal((await text(page.locator('main'))).split('●').length - 1, visit, 'one mark per visit');
    }
    const cookie = (await context.cookies()).find((c) => c.name === 'visits');
    assert.equal(cookie?.value, '4');
  });
  await withPage(async (page) => {
    await page.goto(`${base}/kv/visits.kvt`);
    assert.match(await text(page.locator('main')), /This is your first visit\./);
  });
});

test('an employee added and then edited shows the change in the directory', { timeout: 45_000 }, async () => {
  const name = `Iris Tanaka ${unique}`;
  const email = `iris-${unique}@example.com`;
  await withPage(async (page) => {
    await page.goto(`${base}/kv/employees.kvt`);
    await submit(page, page.getByRole('link', { name: 'Add an employee' }));
    await page.getByLabel('Name').fill(name);
    await page.getByLabel('Department').selectOption({ label: 'Research' });
    await page.getByLabel('Title').fill('Analyst');
    await page.getByLabel('E-mail').fill(email);
    await page.getByLabel('Monthly salary').fill('5000');
    await submit(page, page.getByRole('button', { name: 'Add' }));
    assert.match(await text(page.locator('main')), new RegExp(`${name} has been added to the directory\\.`));
    assert.match(await text(page.locator('main')), new RegExp(`A confirmation mail to ${email} is waiting in the mail spool\\.`));

    // Grouped by department: the new row stands in the table under "Research".
    await submit(page, page.getByRole('link', { name: 'Back to the directory' }));
    const research = page.locator('h2:text-is("Research") + table');
    const row = research.locator('tr', { hasText: name });
    assert.match(await text(row), / Analyst /);

    await submit(page, row.getByRole('link', { name: 'Edit' }));
    assert.equal(await page.getByLabel('Name').inputValue(), name);
    assert.equal(await page.getByLabel('Title').inputValue(), 'Analyst');
    await page.getByLabel('Title').fill('Senior analyst');
    await submit(page, page.getByRole('button', { name: 'Save' }));
    assert.equal(await text(page.locator('main h1')), 'Saved');

    await submit(page, page.getByRole('link', { name: 'Back to the directory' }));
    assert.match(await text(research.locator('tr', { hasText: name })), / Senior analyst /);

    // The search finds the row by a part of the name.
    await page.getByLabel('Name or title contains').fill(unique);
    await submit(page, page.getByRole('button', { name: 'Search' }));
    assert.deepEqual(await page.locator('main table tr', { hasText: unique }).count(), 1);
    assert.match(await text(page.locator('main')), /1 people listed\./);
  });

  // The welcome mail waits in the spool: no mail server answers in the test.
  const spool = path.join(runDir, 'spool');
  const mails = fs.readdirSync(spool).map((file) => fs.readFileSync(path.join(spool, file), 'latin1'));
  const welcome = mails.filter((mail) => mail.includes(email));
  assert.equal(welcome.length, 1, `one mail to ${email} among ${mails.length} in the spool`);
  assert.match(welcome[0], /Welcome to the employee directory/);
  assert.match(welcome[0], new RegExp(`Dear ${name},`));
});
