// The login screen, logging out, the external links and keys that must do nothing.
const { test, expect } = require('@playwright/test');
const { openLoginScreen, openRecordScreen } = require('./fake-bridge');

const WEB_APP_URL = 'https://talko.ru/app';

test.describe('login refused in the page', () => {
  const cases = [
    { name: 'empty e-mail', email: '', pass: 'secret' },
    { name: 'white-space e-mail', email: ' \t  ', pass: 'secret' },
    // Pasted no-break spaces: the browser's own e-mail clean-up leaves them, the page's trim does not.
    { name: 'no-break-space e-mail', email: '\u00a0 \u00a0', pass: 'secret' },
    { name: 'empty password', email: 'ivan@company.ru', pass: '' },
    { name: 'both empty', email: '', pass: '' },
  ];

  for (const { name, email, pass } of cases) {
    test(`${name}: asks for both, calls nothing`, async ({ page }) => {
      const bridge = await openLoginScreen(page);
      await page.fill('#email', email);
      await page.fill('#pass', pass);
      await page.click('#loginBtn');

      await expect(page.locator('#loginStatus')).toHaveText('Введите email и пароль');
      await expect(page.locator('#loginStatus')).toHaveClass('status');
      await expect(page.locator('#loginBtn')).toBeEnabled();
      expect(await bridge.calls('login')).toEqual([]);
    });
  }

  test('after a failed attempt the message keeps the error look', async ({ page }) => {
    const bridge = await openLoginScreen(page);
    await page.fill('#email', 'ivan@company.ru');
    await page.fill('#pass', 'wrong');
    await page.click('#loginBtn');
    await bridge.reject('login', 'Неверный email или пароль');
    await expect(page.locator('#loginStatus')).toHaveClass('status err');

    await page.fill('#pass', '');
    await page.click('#loginBtn');
    await expect(page.locator('#loginStatus')).toHaveText('Введите email и пароль');
    await expect(page.locator('#loginStatus')).toHaveClass('status err');
    expect(await bridge.calls('login')).toHaveLength(1);
  });
});

test.describe('login sent', () => {
  const cases = [
    // The e-mail is trimmed; the password goes exactly as typed, spaces included.
    { email: '  ivan@company.ru \t', pass: 'p@ss word', sent: { email: 'ivan@company.ru', password: 'p@ss word' } },
    { email: '\u00a0ivan@company.ru\u00a0', pass: ' x ', sent: { email: 'ivan@company.ru', password: ' x ' } },
    { email: 'ivan@company.ru', pass: '   ', sent: { email: 'ivan@company.ru', password: '   ' } },
  ];

  for (const { email, pass, sent } of cases) {
    test(`success with ${JSON.stringify(pass)}: busy while waiting, then the record screen`, async ({ page }) => {
      const bridge = await openLoginScreen(page);
      await page.fill('#email', email);
      await page.fill('#pass', pass);
      await page.click('#loginBtn');

      await expect(page.locator('#loginBtn')).toBeDisabled();
      await expect(page.locator('#loginStatus')).toHaveText('Вход…');
      await expect(page.locator('#loginStatus')).toHaveClass('status');
      await expect(page.locator('#login')).toBeVisible();
      expect(await bridge.calls('login')).toEqual([{ cmd: 'login', args: sent }]);

      await bridge.resolve('login');
      await expect(page.locator('#rec')).toBeVisible();
      await expect(page.locator('#login')).toBeHidden();
      await expect(page.locator('#loginBtn')).toBeEnabled();
      await expect(page.locator('#loginStatus')).toHaveText('Вход…');
    });
  }

  test('rejection: the error text as text, error look, button enabled again', async ({ page }) => {
    const bridge = await openLoginScreen(page);
    await page.fill('#email', 'ivan@company.ru');
    await page.fill('#pass', 'secret');
    await page.click('#loginBtn');
    // Error texts can carry what the service or the network layer said; it must never become markup.
    const text = 'Нет связи с Talko: <img src=x onerror="window.__pwned=1"> <b>https://evil.example/</b>';
    await bridge.reject('login', text);

    await expect(page.locator('#loginStatus')).toHaveText(text);
    await expect(page.locator('#loginStatus')).toHaveClass('status err');
    await expect(page.locator('#loginStatus *')).toHaveCount(0);
    await expect(page.locator('#loginBtn')).toBeEnabled();
    await expect(page.locator('#login')).toBeVisible();
    await expect(page.locator('#rec')).toBeHidden();
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();

    // A second attempt goes out and shows the busy text in the normal look again.
    await page.click('#loginBtn');
    await expect(page.locator('#loginStatus')).toHaveText('Вход…');
    await expect(page.locator('#loginStatus')).toHaveClass('status');
    expect(await bridge.calls('login')).toHaveLength(2);
  });
});

test('logout: no navigation, login screen once answered, e-mail and "Вход…" kept, password gone', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  const startUrl = page.url();
  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await page.click('#loginBtn');
  await bridge.resolve('login');
  await expect(page.locator('#rec')).toBeVisible();
  // Gone as soon as the login worked, not only at logout.
  await expect(page.locator('#pass')).toHaveValue('');

  await page.click('#logout');
  await expect.poll(() => bridge.calls('logout')).toEqual([{ cmd: 'logout', args: {} }]);
  // Nothing changes until the native side has answered.
  await expect(page.locator('#rec')).toBeVisible();
  await bridge.resolve('logout');

  await expect(page.locator('#login')).toBeVisible();
  await expect(page.locator('#rec')).toBeHidden();
  await expect(page.locator('#email')).toHaveValue('ivan@company.ru');
  // One click on "Войти" must not log the previous user in again.
  await expect(page.locator('#pass')).toHaveValue('');
  await expect(page.locator('#loginStatus')).toHaveText('Вход…');
  expect(page.url()).toBe(startUrl);
});

test('the password field is written over with other characters before it is emptied', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  await page.evaluate(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    window.__passValues = [];
    Object.defineProperty(document.getElementById('pass'), 'value', {
      get: Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').get,
      set(v) {
        window.__passValues.push(v);
        setter.call(this, v);
      },
    });
  });
  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await page.click('#loginBtn');
  await bridge.resolve('login');
  await expect(page.locator('#pass')).toHaveValue('');
  expect(await page.evaluate(() => window.__passValues)).toEqual(['\u2022'.repeat(6), '']);
});

test('a rejected logout changes nothing on the page', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await page.click('#logout');
  await bridge.reject('logout', 'не вышло');
  await expect(page.locator('#rec')).toBeVisible();
  await expect(page.locator('#status')).toHaveText('Готовы записывать встречу');
  await expect(page.locator('#status')).toHaveClass('status');
});

test.describe('external links open outside the window', () => {
  const links = [
    { id: 'signup', open: openLoginScreen },
    { id: 'myMeetings', open: openRecordScreen },
  ];

  for (const { id, open } of links) {
    test(`#${id}: open_url with the absolute address, page stays`, async ({ page }) => {
      const bridge = await open(page);
      const startUrl = page.url();
      const outside = [];
      await page.route('https://talko.ru/**', (route) => {
        outside.push(route.request().url());
        return route.abort();
      });
      // Registered after the page's own handlers, so it sees their verdict.
      await page.evaluate(() => {
        window.__prevented = [];
        document.addEventListener('click', (e) => window.__prevented.push(e.defaultPrevented));
      });

      // The call is never answered: the page does not wait for it, a second click goes out too.
      await page.click(`#${id}`);
      await page.click(`#${id}`);

      expect(await bridge.calls('open_url')).toEqual([
        { cmd: 'open_url', args: { url: WEB_APP_URL } },
        { cmd: 'open_url', args: { url: WEB_APP_URL } },
      ]);
      expect(await page.evaluate(() => window.__prevented)).toEqual([true, true]);
      expect(page.url()).toBe(startUrl);
      expect(outside).toEqual([]);
    });
  }
});

for (const field of ['#email', '#pass']) {
  test(`Enter in ${field} logs in once, without leaving the page`, async ({ page }) => {
    const bridge = await openLoginScreen(page);
    const startUrl = page.url();
    await page.fill('#email', ' ivan@company.ru ');
    await page.fill('#pass', 'secret');
    await page.press(field, 'Enter');
    await expect(page.locator('#loginBtn')).toBeDisabled();
    // A second Enter while the first login is on its way sends nothing more.
    await page.press(field, 'Enter');
    await expect(page.locator('#loginStatus')).toHaveText('Вход…');
    expect(await bridge.calls('login')).toEqual([
      { cmd: 'login', args: { email: 'ivan@company.ru', password: 'secret' } },
    ]);
    await bridge.resolve('login');
    await expect(page.locator('#rec')).toBeVisible();
    expect(page.url()).toBe(startUrl);
  });
}
