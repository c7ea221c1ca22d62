// A page loaded while the native side is recording (the window loads the page again after its
// web process ended): it shows the running recording, not the start button.
const { test, expect } = require('@playwright/test');
const { FakeBridge, TICK, freezeClock, logIn } = require('./fake-bridge');

const RECORDING = 'Идёт запись… звук с микрофона';

async function expectRecordingShown(page, timer) {
  await expect(page.locator('#stopBtn')).toBeVisible();
  await expect(page.locator('#startBtn')).toBeHidden();
  await expect(page.locator('#wave')).toHaveClass(/\blive\b/);
  await expect(page.locator('#timer')).toHaveClass(/\blive\b/);
  await expect(page.locator('#meters')).toBeVisible();
  await expect(page.locator('#timer')).toHaveText(timer);
  await expect(page.locator('#status')).toHaveText(RECORDING);
}

test('logged in and recording for 2:05: stop button, live look, the clock goes on from 02:05', async ({ page }) => {
  await freezeClock(page);
  const bridge = await FakeBridge.install(page, { is_logged_in: { value: true } }, { recordedSeconds: 125 });
  await page.goto('/index.html');
  await expect(page.locator('#rec')).toBeVisible();
  await expectRecordingShown(page, '02:05');

  await page.clock.runFor(3000 + TICK);
  await expect(page.locator('#timer')).toHaveText('02:08');

  // The stop button works as in a recording started from this page.
  await page.click('#stopBtn');
  expect(await bridge.calls('stop_record')).toEqual([{ cmd: 'stop_record', args: {} }]);
  await expect(page.locator('#startBtn')).toBeVisible();
  await expect(page.locator('#timer')).toHaveText('02:08');
});

test('logged out while recording: the login screen first, the running recording once logged in', async ({ page }) => {
  await freezeClock(page);
  const bridge = await FakeBridge.install(page, { is_logged_in: { value: false } }, { recordedSeconds: 61 });
  await page.goto('/index.html');
  await expect(page.locator('#login')).toBeVisible();
  await logIn(page, bridge);
  await expectRecordingShown(page, '01:01');
});

const idle = [
  { name: 'no recording', setup: {} },
  { name: 'the status cannot be read', setup: { recording_status: { error: 'нет связи' } } },
  { name: 'a status without a length', setup: { recording_status: { value: { mic: {} } } } },
];
for (const { name, setup } of idle) {
  test(`${name}: the start button and 00:00`, async ({ page }) => {
    const bridge = await FakeBridge.install(page, { is_logged_in: { value: true }, ...setup });
    await page.goto('/index.html');
    await expect(page.locator('#rec')).toBeVisible();
    await expect.poll(() => bridge.pollCount('recording_status')).toBeGreaterThan(0);
    await expect(page.locator('#startBtn')).toBeVisible();
    await expect(page.locator('#stopBtn')).toBeHidden();
    await expect(page.locator('#timer')).toHaveText('00:00');
    await expect(page.locator('#wave')).not.toHaveClass(/\blive\b/);
  });
}
