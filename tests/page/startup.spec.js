// What the page shows before and after its startup check.
const { test, expect } = require('@playwright/test');
const { callPage, FakeBridge } = require('./fake-bridge');

test.describe('before the startup check has answered', () => {
  const setups = [
    // The shell's bridge is missing: the script stops at its first statement.
    { name: 'no bridge at all', install: async () => null },
    // The bridge is there but is_logged_in has not answered yet.
    { name: 'startup check pending', install: (page) => FakeBridge.install(page) },
  ];

  for (const { name, install } of setups) {
    test(`${name}: the markup's login screen, start button and 00:00`, async ({ page }) => {
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      const bridge = await install(page);
      await page.goto('/index.html');

      await expect(page.locator('#login')).toBeVisible();
      await expect(page.locator('#rec')).toBeHidden();
      await expect(page.locator('#timer')).toHaveText('00:00');
      await expect(page.locator('#status')).toHaveText('Готовы записывать встречу');
      // Class-wise the start button is shown and the stop button hidden, inside the hidden screen.
      await expect(page.locator('#startBtn')).not.toHaveClass(/\bhidden\b/);
      await expect(page.locator('#stopBtn')).toHaveClass(/\bhidden\b/);

      if (bridge) {
        expect(await bridge.calls()).toEqual([{ cmd: 'is_logged_in', args: {} }]);
        expect(errors).toEqual([]);
      } else {
        expect(errors).toHaveLength(1);
        expect(errors[0]).toMatch(/__TALKO__|undefined/);
        // No handler was attached: a click with empty fields shows nothing.
        await page.locator('#loginBtn').click();
        await expect(page.locator('#loginStatus')).toHaveText('');
      }
    });
  }
});

test.describe('startup check', () => {
  const cases = [
    { answer: { value: true }, screen: 'rec' },
    { answer: { value: 1 }, screen: 'rec' },
    { answer: { value: 'yes' }, screen: 'rec' },
    { answer: { value: false }, screen: 'login' },
    { answer: { value: null }, screen: 'login' },
    { answer: { value: 0 }, screen: 'login' },
    { answer: { error: 'что-то сломалось' }, screen: 'login' },
  ];

  for (const { answer, screen } of cases) {
    test(`${JSON.stringify(answer)} shows the ${screen} screen`, async ({ page }) => {
      const bridge = await FakeBridge.install(page);
      await page.goto('/index.html');
      if ('error' in answer) await bridge.reject('is_logged_in', answer.error);
      else await bridge.resolve('is_logged_in', answer.value);

      const other = screen === 'rec' ? 'login' : 'rec';
      await expect(page.locator(`#${screen}`)).toBeVisible();
      await expect(page.locator(`#${other}`)).toBeHidden();
      // Logged in, the page also asks for meetings held unsent (and, polled, for a running recording).
      const asked = [{ cmd: 'is_logged_in', args: {} }];
      if (screen === 'rec') asked.push({ cmd: 'unsent_meetings', args: {} });
      await expect.poll(() => bridge.calls()).toEqual(asked);
      await expect(page.locator('#loginStatus')).toHaveText('');
    });
  }
});

test('show() hides both screens for an unknown view', async ({ page }) => {
  await FakeBridge.install(page, { is_logged_in: { value: false } });
  await page.goto('/index.html');
  await callPage(page, 'screens.js', 'show', 'elsewhere');
  await expect(page.locator('#login')).toBeHidden();
  await expect(page.locator('#rec')).toBeHidden();
});
