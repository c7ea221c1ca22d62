// A session the service refused (a 401 to an upload ends it on the native side): the record
// screen would be a dead end, so the page goes to the login screen with the e-mail kept and the
// native side's words, and the kept meeting is offered again after the next login.
const { test, expect } = require('@playwright/test');
const { FakeBridge, logIn, openLoginScreen, startRecording } = require('./fake-bridge');

const EXPIRED = 'Сессия истекла — войдите заново';
const NOTICE = 'Сессия истекла — войдите заново, встреча сохранена';

// Logged in from the login screen, so the e-mail field holds what was typed; `unsent` are the
// meetings the native side holds for the account.
async function loggedIn(page, unsent = []) {
  const bridge = await openLoginScreen(page);
  await bridge.setNative({ unsent });
  await logIn(page, bridge);
  return bridge;
}

// The native side refuses the upload's session: it ends it, keeps the meeting, and says why.
async function refuseSession(bridge, cmd) {
  await bridge.setNative({ loggedIn: false, sessionNotice: NOTICE, unsent: [{ id: 1, seconds: 61, error: EXPIRED }] });
  await bridge.reject(cmd, EXPIRED);
}

async function expectLoginWithNotice(page) {
  await expect(page.locator('#login')).toBeVisible();
  await expect(page.locator('#rec')).toBeHidden();
  await expect(page.locator('#email')).toHaveValue('ivan@company.ru');
  await expect(page.locator('#loginStatus')).toHaveText(NOTICE);
  await expect(page.locator('#loginStatus')).toHaveClass('status');
}

test.describe('a refused session leads to the login screen, and the meeting comes back after it', () => {
  const paths = [
    {
      name: 'stop and send',
      held: [],
      send: async (page, bridge) => {
        await startRecording(page, bridge);
        await page.click('#stopBtn');
        await refuseSession(bridge, 'stop_record');
      },
    },
    {
      name: 'sending a kept meeting',
      held: [{ id: 1, seconds: 61, error: 'Ошибка загрузки: error sending request' }],
      send: async (page, bridge) => {
        await expect(page.locator('#unsentText')).toHaveText('Не отправлено: 1');
        await page.click('#sendUnsentBtn');
        await refuseSession(bridge, 'send_unsent');
      },
    },
  ];

  for (const { name, held, send } of paths) {
    test(name, async ({ page }) => {
      const bridge = await loggedIn(page, held);
      await send(page, bridge);
      await expectLoginWithNotice(page);

      await page.fill('#pass', 'secret');
      await page.click('#loginBtn');
      await bridge.resolve('login');
      await expect(page.locator('#rec')).toBeVisible();
      await expect(page.locator('#unsentText')).toHaveText('Не отправлено: 1');
      await expect(page.locator('#sendUnsentBtn')).toBeVisible();
    });
  }

  test('a failure while the session holds stays on the record screen', async ({ page }) => {
    const bridge = await loggedIn(page);
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    await bridge.reject('stop_record', 'Ошибка загрузки: error sending request for url (https://talko.ru/api/meetings)');
    await expect(page.locator('#status')).toHaveClass('status err');
    await expect(page.locator('#rec')).toBeVisible();
    // Asked after the failure (and once at the start); nothing to say, nothing changes.
    await expect.poll(() => bridge.calls('is_logged_in')).toHaveLength(2);
    expect(await bridge.calls('session_notice')).toHaveLength(1);
    await expect(page.locator('#rec')).toBeVisible();
  });
});

test('a page loaded after the session ended says why it asks for a login', async ({ page }) => {
  await FakeBridge.install(page, {}, { loggedIn: false });
  await page.addInitScript((notice) => {
    window.__bridge.native.sessionNotice = notice;
  }, NOTICE);
  await page.goto('/index.html');
  await expect(page.locator('#login')).toBeVisible();
  await expect(page.locator('#loginStatus')).toHaveText(NOTICE);
});
