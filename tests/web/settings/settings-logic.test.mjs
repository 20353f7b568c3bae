// The settings page's pure rules: font scale, platform text, launcher line, update row, busy
// predicate and the focus gap.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  FOCUS_GAP_MS,
  FONT_SIZES,
  focusCheckDue,
  isBusy,
  isFontSelected,
  isPackageManagedFailure,
  isReinstallFailure,
  launcherView,
  parseFontScale,
  platformText,
  updateRowView,
} from '../../../web/core/settings-logic.js';

describe('font scale', () => {
  test('a stored text reads as its number; absent, blank or not a positive number reads as 1', () => {
    const cases = [
      [null, 1], [undefined, 1], ['', 1], ['  ', 1], ['0.9', 0.9], ['1', 1], ['1.15', 1.15],
      ['abc', 1], ['1.15x', 1], ['0', 1], ['-1', 1], ['Infinity', 1], [' 1.15 ', 1.15],
    ];
    for (const [stored, want] of cases) assert.equal(parseFontScale(stored), want, `stored ${JSON.stringify(stored)}`);
  });

  test('an item is selected within 0.01 of the scale, so exactly one item matches each stored value', () => {
    const selected = (scale) => FONT_SIZES.filter((f) => isFontSelected(f.value, scale)).map((f) => f.key);
    assert.deepEqual(selected(0.9), ['sizeSmall']);
    assert.deepEqual(selected(1), ['sizeMedium']);
    assert.deepEqual(selected(1.15), ['sizeLarge']);
    assert.deepEqual(selected(1.16), ['sizeLarge']);
    assert.deepEqual(selected(1.14), ['sizeLarge']);
    assert.deepEqual(selected(1.05), []);
    assert.deepEqual(FONT_SIZES.map((f) => f.value), [0.9, 1, 1.15]);
  });
});

test('platform text: "windows" for any spelling of Windows in the user agent, else "mac"', () => {
  const cases = [
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['something WINDOWS something', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'mac'],
    ['', 'mac'],
    [undefined, 'mac'],
  ];
  for (const [ua, want] of cases) assert.equal(platformText(ua), want, String(ua));
  // The shell's own word wins over the user agent (a Linux copy is "linux", not "mac").
  assert.equal(platformText('Mozilla/5.0 (X11; Linux x86_64)', 'linux'), 'linux');
  assert.equal(platformText('Mozilla/5.0 (Windows NT 10.0)', 'mac'), 'mac');
  assert.equal(platformText('Mozilla/5.0 (Windows NT 10.0)', ''), 'windows');
});

test('launcher line: offline dimmed without button, online with or without a version', () => {
  assert.deepEqual(launcherView({ online: false, version: null }), { key: 'launcherOffline', off: true, canUpdate: false });
  assert.deepEqual(launcherView({ online: false, version: '2.0.0' }), { key: 'launcherOffline', off: true, canUpdate: false });
  assert.deepEqual(launcherView({ online: true, version: '2.1.0' }), { key: 'launcherVersion', params: { v: '2.1.0' }, off: false, canUpdate: true });
  assert.deepEqual(launcherView({ online: true, version: null }), { key: null, text: 'launcher', off: false, canUpdate: true });
});

test('update row: none without an update; the guide wins over progress; progress over the offer', () => {
  const cases = [
    [{ available: null, needsReinstall: true, installing: true }, null],
    [{ available: '0.2.0', needsReinstall: false, installing: false }, { key: 'updateAvailRow', params: { v: '0.2.0' }, reinstall: false, busy: false }],
    [{ available: '0.2.0', needsReinstall: false, installing: true }, { key: 'updateInstalling', params: { v: '0.2.0' }, reinstall: false, busy: true }],
    [{ available: '0.2.0', needsReinstall: true, installing: true }, { key: 'updateReinstallGuide', reinstall: true, busy: false }],
  ];
  for (const [s, want] of cases) assert.deepEqual(updateRowView(s), want, JSON.stringify(s));
  // A Linux copy's guide speaks of its folder; a package-managed copy has a line and no button,
  // with or without a version known.
  assert.deepEqual(updateRowView({ available: '0.2.0', needsReinstall: true, installing: false }, 'linux'), { key: 'updateReinstallGuideLinux', reinstall: true, busy: false });
  const managed = { key: 'updatePackageManaged', reinstall: false, busy: false, managed: true };
  assert.deepEqual(updateRowView({ available: null, needsReinstall: false, installing: false, packageManaged: true }, 'linux'), managed);
  assert.deepEqual(updateRowView({ available: '0.2.0', needsReinstall: true, installing: false, packageManaged: true }, 'linux'), managed);
});

test('package-manager failures are recognised by their word, reinstall ones are not taken for them', () => {
  assert.equal(isPackageManagedFailure('UPDATES_FROM_PACKAGE_MANAGER: 이 설치본은 패키지 관리자가 업데이트합니다.'), true);
  assert.equal(isPackageManagedFailure('MAC_UPDATE_NEEDS_REINSTALL: 설치 폴더에 쓰기 권한이 없어'), false);
  assert.equal(isPackageManagedFailure(null), false);
});

test('reinstall failures are recognised anywhere in the text', () => {
  assert.equal(isReinstallFailure('MAC_UPDATE_NEEDS_REINSTALL: 설치 폴더에 쓰기 권한이 없어'), true);
  assert.equal(isReinstallFailure('error: MAC_UPDATE_NEEDS_REINSTALL'), true);
  assert.equal(isReinstallFailure('sha256 불일치'), false);
  assert.equal(isReinstallFailure(undefined), false);
});

test('busy: non-blank composer text or a streaming design chat', () => {
  const cases = [
    [null, false, false], ['', false, false], [' \n\t', false, false], ['안녕', false, true],
    [null, true, true], ['', true, true],
  ];
  for (const [text, streaming, want] of cases) assert.equal(isBusy(text, streaming), want, `${JSON.stringify(text)} ${streaming}`);
});

test('focus checks: the first always, later ones after at least ten minutes', () => {
  assert.equal(focusCheckDue(null, 0), true);
  assert.equal(focusCheckDue(1000, 1000 + FOCUS_GAP_MS - 1), false);
  assert.equal(focusCheckDue(1000, 1000 + FOCUS_GAP_MS), true);
  assert.equal(FOCUS_GAP_MS, 600000);
});
