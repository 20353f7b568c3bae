// The settings page and the update prompt end to end: Chromium on `tessel-cli serve`, whose
// updater is pointed at the demo service's manifest and signing key and at a throwaway macOS
// bundle layout (never the running executable), with a relaunch command that only records.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Stack, signIn, suiteUnless, until, axeFindings, root, unavailable, accountCommandsMissing } from './harness.js';


suiteUnless('the settings page and the update prompt end to end', unavailable() ?? accountCommandsMissing(), () => {
  const layout = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-update-layout-'));
  const apps = path.join(layout, 'Applications');
  const bundle = path.join(apps, 'TESSEL.app');
  const exe = path.join(bundle, 'Contents/MacOS/TESSEL');
  const relaunched = path.join(layout, 'relaunched');
  const relaunch = path.join(layout, 'relaunch.sh');
  // The "browser": writes down the address it was given.
  const opened = path.join(layout, 'opened');
  const browser = path.join(layout, 'browser.sh');

  const stack = new Stack({
    args: (demo) => [
      '--manifest-url', demo.manifest,
      '--update-pubkey', demo.updatePublicKey,
      '--update-layout', 'macos',
      '--exe-path', exe,
      '--relaunch-command', relaunch,
      '--app-version', '0.1.74',
      '--open-command', browser,
    ],
  });
  /** @type {import('playwright-core').Page} */
  let page;
  /** @type {import('playwright-core').BrowserContext} */
  let context;
  /** @type {string[]} */
  let errors = [];
  /** @type {string[]} */
  const consoleErrors = [];
  let orgId = '';

  before(async () => {
    fs.mkdirSync(apps);
    fs.writeFileSync(relaunch, `#!/bin/sh\nprintf '%s\\n' "$@" > '${relaunched}'\n`, { mode: 0o755 });
    fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    await stack.start();
    // The manifest offers the running version: nothing to do until a test offers more.
    await stack.admin('/settings', { updateVersion: '0.1.74', updateTamper: null });
    ({ page, context, errors } = await stack.open());
    page.on('console', (m) => {
      if (m.type() === 'error') consoleErrors.push(m.text());
    });
    await signIn(page);
    orgId = await page.evaluate(() => localStorage.getItem('fz_org'));
  });
  after(async () => {
    await context?.close();
    await stack.stop();
    fs.rmSync(layout, { recursive: true, force: true });
  });

  const text = (sel) => page.$eval(sel, (e) => e.textContent);
  const workspace = () => stack.admin(`/state/workspaces/${encodeURIComponent(orgId)}`);
  const manifestFetches = async () => (await stack.admin('/requests?path=/updates/latest.json')).requests.length;

  test('opened from the account panel by keyboard, in order, with the versions; axe finds nothing', async () => {
    await page.click('#acctbox');
    await page.waitForSelector('.acct-item[data-item="settings"]');
    await page.focus('.acct-item[data-item="settings"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#app .settings-page');
    await page.waitForSelector('.acct-panel', { state: 'detached' });
    assert.deepEqual(await page.$$eval('.settings-section', (els) => els.map((e) => e.textContent)), ['자율 근무', '언어', '글꼴 크기', '로컬 작업 승인', '알림 일시 중지', '데스크톱']);
    assert.equal(await text('#set-appver'), 'chatapp-mac v0.1.74');
    await until(async () => (await text('#set-launcher')) === 'launcher v1.6.2', 5000, 'launcher line from hello');
    assert.equal(await page.$('#set-update'), null, 'no update offered');
    assert.deepEqual(await axeFindings(page), []);
  });

  test('the language menu re-renders the page and the frame behind it', async () => {
    await page.click('.lang-row[data-lang="en"]');
    assert.equal(await text('.settings-title'), 'Settings');
    assert.equal(await text('#set-autonomous-title'), '24/7 autonomous');
    assert.equal(await text('#newchat span'), 'New chat');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(await page.$$eval('.lang-row.current', (els) => els.map((e) => e.dataset.lang)), ['en']);
    await page.click('.lang-row[data-lang="ko"]');
    assert.equal(await text('.settings-title'), '설정');
  });

  test('the font size zooms the page at once and is kept', async () => {
    const zoom = () => page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom);
    assert.equal(await zoom(), '1');
    await page.click('.seg-item[data-scale="1.15"]');
    assert.equal(await zoom(), '1.15');
    assert.equal(await page.evaluate(() => localStorage.getItem('fz_set_font')), '1.15');
    assert.equal(await page.getAttribute('.seg-item[data-scale="1.15"]', 'aria-pressed'), 'true');
    await page.click('.seg-item[data-scale="1"]');
    assert.equal(await zoom(), '1');
  });

  test('the switches reach the service, and its org_settings answer comes back into the page', async () => {
    assert.equal(await page.isChecked('#set-autonomous'), true);
    await page.focus('#set-autonomous');
    await page.keyboard.press('Space');
    await until(async () => (await workspace()).settings.autonomous === false, 5000, 'autonomous off at the service');
    await page.click('#set-autoapprove');
    await until(async () => (await workspace()).settings.autoApprove === true, 5000, 'auto-approve on at the service');
    const [frame] = await stack.frames('set_auto_approve');
    assert.deepEqual(frame.frame, { type: 'set_auto_approve', value: true, orgId });
    await stack.admin('/push', { orgId, frame: { type: 'org_settings', autonomous: true, autoApprove: false } });
    await until(() => page.isChecked('#set-autonomous'), 5000, 'switch follows org_settings');
    assert.equal(await page.isChecked('#set-autoapprove'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('fz_set_autonomous')), '1');
  });

  test('the launcher button asks the worker, and the new version shows', async () => {
    await page.click('#set-launcher-update');
    await until(async () => (await text('#set-launcher')) === 'launcher v1.6.3', 8000, 'launcher updated');
  });

  test('Escape closes the page at once', async () => {
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.settings-page'), null);
  });

  test('an app_update frame while the user types: offered in the row, not installed; a press that fails says so', async () => {
    await page.fill('#inp', '보고서 초안');
    await stack.admin('/settings', { updateVersion: '0.1.75', updateTamper: 'digest' });
    const before = await manifestFetches();
    await stack.admin('/push', { orgId, frame: { type: 'app_update' } });
    await until(async () => (await manifestFetches()) > before, 5000, 'the check ran');
    await page.waitForTimeout(500);
    assert.equal(await manifestFetches(), before + 1, 'a check, but no install (which would fetch the manifest again)');
    assert.equal(consoleErrors.filter((e) => e.includes('[install_update]')).length, 0, 'no install while busy');
    await page.click('#acctbox');
    await page.click('.acct-item[data-item="settings"]');
    await until(() => page.$('#set-update'), 5000, 'update row');
    assert.equal(await text('#set-update'), '→ v0.1.75 업데이트 · 재시작');
    await page.click('#set-update');
    await until(async () => (await text('#set-update-note')) !== '', 20000, 'failure note');
    assert.equal(await text('#set-update-note'), '업데이트를 설치하지 못했어요. 잠시 후 다시 시도해 주세요.');
    assert.ok(consoleErrors.some((e) => e.startsWith('[install_update] 실패') && e.includes('sha256')), consoleErrors.join('\n'));
    assert.equal(await text('#set-update'), '→ v0.1.75 업데이트 · 재시작');
  });

  test('a copy that cannot replace itself gets the reinstall guide; later checks do not install', async () => {
    // The bundle folder is missing, so the swap fails after the package was verified.
    await stack.admin('/settings', { updateTamper: null });
    await page.click('#set-update');
    await page.waitForSelector('#set-update.needs-reinstall', { timeout: 20000 });
    assert.equal(await text('#set-update'), '자동 업데이트 불가 — 응용 프로그램 폴더로 옮겨 실행하거나 dmg로 다시 설치하세요.');
    assert.equal(await text('#set-update-note'), '');
    // A newer version, an idle composer: still no automatic install in this run of the page.
    // Emptied as the user would, so the kept draft goes too: a restored draft would make the
    // fresh start below a busy one.
    await page.fill('#inp', '');
    await stack.admin('/settings', { updateVersion: '0.1.76' });
    const before = await manifestFetches();
    await stack.admin('/push', { orgId, frame: { type: 'app_update' } });
    await until(async () => (await manifestFetches()) > before, 5000, 'the check ran');
    await page.waitForTimeout(500);
    assert.equal(await manifestFetches(), before + 1, 'a check, but no install');
    assert.ok(await page.$('#set-update.needs-reinstall'));
    assert.deepEqual(await axeFindings(page), []);
    fs.mkdirSync(path.join(root, 'build'), { recursive: true });
    await page.screenshot({ path: path.join(root, 'build/settings-e2e.png') });
    // The row opens the service's download page; the demo service is on loopback, and a loopback
    // service's own pages open like an https service's.
    await page.click('#set-update');
    await until(async () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').includes('/download'), 10000, 'the download page opened');
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n'), [`${stack.demo.service}/download`]);
    assert.equal(await text('#set-update-note'), '');
  });

  test('a fresh start installs a newer version quietly into the layout and hands over to the relaunch', async () => {
    fs.mkdirSync(path.dirname(exe), { recursive: true });
    fs.writeFileSync(exe, '#!/bin/sh\n', { mode: 0o755 });
    assert.deepEqual(errors, []);
    await page.reload().catch(() => {});
    await until(() => fs.existsSync(relaunched), 30000, 'relaunch');
    assert.deepEqual(fs.readFileSync(relaunched, 'utf8').trim().split('\n'), ['-n', bundle]);
    assert.equal(fs.readFileSync(path.join(bundle, 'Contents/Resources/VERSION'), 'utf8').trim(), '0.1.76');
    assert.equal(fs.existsSync(`${bundle}.old`), false);
    await until(() => stack.serveChild.exitCode !== null, 5000, 'the old process ended');
  });
});
