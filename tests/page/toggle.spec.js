// The toggle that a keyboard shortcut or the desktop's action sends the page from outside the
// window: it does what the visible start or stop button does, and nothing on the login screen.
const { test, expect } = require('@playwright/test');
const { FakeBridge, openLoginScreen, openRecordScreen } = require('./fake-bridge');

const toggle = (page) => page.evaluate(() => window.dispatchEvent(new Event('talko-toggle-recording')));

test('start, then stop and send, as the buttons do', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await toggle(page);
  await bridge.resolve('start_record');
  await expect(page.locator('#stopBtn')).toBeVisible();
  await expect(page.locator('#status')).toHaveText('Идёт запись… звук с микрофона');

  await toggle(page);
  await expect(page.locator('#startBtn')).toBeVisible();
  await expect(page.locator('#status')).toHaveText('Отправляю в Talko и расшифровываю…');
  await bridge.resolve('stop_record', {});
  await expect(page.locator('#status')).toHaveText('✓ Готово — встреча у вас в аккаунте.');
  expect((await bridge.calls()).map((c) => c.cmd)).toEqual([
    'is_logged_in',
    'unsent_meetings',
    'start_record',
    'stop_record',
  ]);
});

test('on the login screen it calls nothing', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  await toggle(page);
  await page.waitForTimeout(200);
  expect((await bridge.calls()).map((c) => c.cmd)).toEqual(['is_logged_in', 'session_notice']);
  await expect(page.locator('#login')).toBeVisible();
});

test('a toggle before the startup check answers waits for it', async ({ page }) => {
  const bridge = await FakeBridge.install(page);
  await page.goto('/index.html');
  await toggle(page);
  await page.waitForTimeout(200);
  expect((await bridge.calls()).map((c) => c.cmd)).toEqual(['is_logged_in']);
  await bridge.resolve('is_logged_in', true);
  await expect.poll(() => bridge.pendingCount('start_record')).toBe(1);
});
