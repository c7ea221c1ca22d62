// Meetings the native side holds after a failed send: the "Не отправлено" line, sending them,
// deleting them with a second question, and the upload's progress bar.
const { test, expect } = require('@playwright/test');
const { TICK, FakeBridge, callPage, logIn, openLoginScreen, openRecordScreen, startRecording } = require('./fake-bridge');
const { expectFitsTheWindow } = require('./window-fit');

const SENDING = 'Отправляю в Talko и расшифровываю…';
const DONE = '✓ Готово — встреча у вас в аккаунте.';
const EXPIRED = 'Сессия истекла — войдите заново';

const meeting = (id, error = 'Ошибка загрузки: Could not connect to server') => ({ id, seconds: 60 * id, error });

async function expectLine(page, count) {
  if (count === 0) {
    await expect(page.locator('#unsent')).toBeHidden();
    return;
  }
  await expect(page.locator('#unsent')).toBeVisible();
  await expect(page.locator('#unsentText')).toHaveText(`Не отправлено: ${count}`);
  await expect(page.locator('#sendUnsentBtn')).toHaveText('Отправить');
  await expect(page.locator('#discardUnsentBtn')).toHaveText('Удалить');
}

test('the line says what the native side says of a meeting, and follows it while it moves by itself', async ({
  page,
}) => {
  const waiting = { ...meeting(3), state: 'waiting', line: 'ждёт сети' };
  const bridge = await FakeBridge.install(page, { is_logged_in: { value: true } });
  await page.goto('/index.html');
  await expect(page.locator('#rec')).toBeVisible();
  await bridge.setNative({ unsent: [waiting, { ...meeting(4), state: 'failed', line: EXPIRED }] });
  await callPage(page, 'unsent-list.js', 'refreshUnsent');
  await expect(page.locator('#unsentText')).toHaveText('Не отправлено: 2 — ждёт сети');
  // Sent by itself: the page hears it without a click.
  await bridge.setNative({ unsent: [{ ...waiting, state: 'sending', line: 'отправляется 40 %' }, meeting(4)] });
  await expect(page.locator('#unsentText')).toHaveText('Не отправлено: 2 — отправляется 40 %');
  await bridge.setNative({ unsent: [{ ...meeting(4), state: 'failed', line: EXPIRED }] });
  await expect(page.locator('#unsentText')).toHaveText(`Не отправлено: 1 — ${EXPIRED}`);
  // Nothing moves any more: the page stops asking.
  const reads = (await bridge.calls('unsent_meetings')).length;
  await page.waitForTimeout(2500);
  expect(await bridge.calls('unsent_meetings')).toHaveLength(reads);
});

test.describe('when the line shows', () => {
  const starts = [
    { name: 'two held', answer: { value: [meeting(1), meeting(2)] }, count: 2 },
    { name: 'none held', answer: { value: [] }, count: 0 },
    // An answer the page cannot use shows nothing rather than a broken line.
    { name: 'a refused read', answer: { error: 'Неизвестная команда' }, count: 0 },
    { name: 'not a list', answer: { value: { id: 1 } }, count: 0 },
    { name: 'entries without an id', answer: { value: [{ seconds: 3 }, meeting(4)] }, count: 1 },
  ];

  for (const { name, answer, count } of starts) {
    test(`at start on the record screen, ${name}`, async ({ page }) => {
      const bridge = await FakeBridge.install(page, { is_logged_in: { value: true }, unsent_meetings: answer });
      await page.goto('/index.html');
      await expect(page.locator('#rec')).toBeVisible();
      await expect.poll(() => bridge.calls('unsent_meetings')).toHaveLength(1);
      await expectLine(page, count);
      await expect(page.locator('#status')).toHaveText('Готовы записывать встречу');
    });
  }

  test('after a failed stop, not after a successful one', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    await bridge.resolve('stop_record', {});
    await expect(page.locator('#status')).toHaveText(DONE);
    expect(await bridge.calls('unsent_meetings')).toHaveLength(1);
    await expectLine(page, 0);

    await startRecording(page, bridge);
    await page.click('#stopBtn');
    // The native side keeps the meeting before it answers.
    await bridge.setNative({ unsent: [meeting(7)] });
    await bridge.reject('stop_record', 'Talko вернула ошибку (500 Internal Server Error)');
    await expectLine(page, 1);
    await expect(page.locator('#status')).toHaveText('Talko вернула ошибку (500 Internal Server Error)');
    await expect(page.locator('#status')).toHaveClass('status err');
  });

  test('after login', async ({ page }) => {
    const bridge = await openLoginScreen(page);
    await bridge.setNative({ unsent: [meeting(1)] });
    expect(await bridge.calls('unsent_meetings')).toEqual([]);
    await logIn(page, bridge);
    await expectLine(page, 1);
  });
});

test.describe('sending', () => {
  test('one click sends every held meeting oldest first, then the done text', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await bridge.setNative({ unsent: [meeting(3), meeting(5)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await expectLine(page, 2);

    await page.click('#sendUnsentBtn');
    await expect(page.locator('#status')).toHaveText(SENDING);
    await expect(page.locator('#status')).toHaveClass('status');
    await expect(page.locator('#progress')).toBeVisible();
    // While it goes, the line offers only to stop it.
    await expect(page.locator('#unsent button:visible')).toHaveCount(1);
    await expect(page.locator('#cancelSendBtn')).toHaveText('Отменить');
    await expect(page.locator('#cancelSendBtn')).toBeEnabled();

    await bridge.setNative({ unsent: [meeting(5)] });
    await bridge.resolve('send_unsent', { id: 101 });
    await bridge.setNative({ unsent: [] });
    await bridge.resolve('send_unsent', { id: 102 });
    expect(await bridge.calls('send_unsent')).toEqual([
      { cmd: 'send_unsent', args: { id: 3 } },
      { cmd: 'send_unsent', args: { id: 5 } },
    ]);
    await expect(page.locator('#status')).toHaveText(DONE);
    await expect(page.locator('#progress')).toBeHidden();
    await expectLine(page, 0);
  });

  test('a send the user stops keeps the meeting held and sends none after it', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await bridge.setNative({ unsent: [meeting(3), meeting(5)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await expectLine(page, 2);

    await page.click('#sendUnsentBtn');
    await page.click('#cancelSendBtn');
    expect(await bridge.calls('cancel_send')).toEqual([{ cmd: 'cancel_send', args: { id: 3 } }]);
    await expect(page.locator('#cancelSendBtn')).toBeDisabled();
    await bridge.resolve('cancel_send', null);
    await bridge.reject('send_unsent', 'Ошибка загрузки: operation cancelled for url (https://talko.ru/api/meetings)');

    await expect(page.locator('#status')).toHaveText('Отправка отменена — встреча осталась неотправленной');
    await expect(page.locator('#status')).toHaveClass('status');
    expect(await bridge.calls('send_unsent')).toEqual([{ cmd: 'send_unsent', args: { id: 3 } }]);
    await expectLine(page, 2);
    await expect(page.locator('#sendUnsentBtn')).toBeEnabled();
  });

  const failures = [
    'Ошибка загрузки: Timeout was reached',
    'Отправка уже идёт',
    // Error texts can carry what the service said; they are shown as text, never as markup.
    'Talko вернула ошибку: <img src=x onerror="window.__pwned=1">',
  ];
  for (const text of failures) {
    test(`a failure stops the round and shows as is: ${text}`, async ({ page }) => {
      const bridge = await openRecordScreen(page);
      await bridge.setNative({ unsent: [meeting(1), meeting(2)] });
      await callPage(page, 'unsent-list.js', 'refreshUnsent');
      await page.click('#sendUnsentBtn');
      await bridge.reject('send_unsent', text);

      await expect(page.locator('#status')).toHaveText(text);
      await expect(page.locator('#status')).toHaveClass('status err');
      await expect(page.locator('#status *')).toHaveCount(0);
      await expect(page.locator('#progress')).toBeHidden();
      await expectLine(page, 2);
      await expect(page.locator('#sendUnsentBtn')).toBeEnabled();
      expect(await bridge.calls('send_unsent')).toHaveLength(1);
      expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
    });
  }

  test('after an expired session, log out, log in, and one click sends it', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    await bridge.setNative({ unsent: [meeting(9, EXPIRED)] });
    await bridge.reject('stop_record', EXPIRED);
    await expectLine(page, 1);

    await page.click('#logout');
    await page.click('#discardYesBtn');
    await bridge.resolve('logout');
    await logIn(page, bridge);
    await expectLine(page, 1);

    await page.click('#sendUnsentBtn');
    await bridge.setNative({ unsent: [] });
    await bridge.resolve('send_unsent', { id: 55 });
    await expect(page.locator('#status')).toHaveText(DONE);
    await expectLine(page, 0);
    expect(await bridge.calls('send_unsent')).toEqual([{ cmd: 'send_unsent', args: { id: 9 } }]);
  });
});

test.describe('logging out with unsent meetings asks first', () => {
  // It says they stay: they come back at the account's next login.
  const QUESTION = 'Неотправленные встречи сохранятся до следующего входа. Выйти?';

  test('"Нет" stays logged in with the line as it was; "Да" logs out', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await page.click('#logout');
    await expect.poll(() => bridge.calls('logout')).toHaveLength(1);
    await bridge.resolve('logout');
    await expect(page.locator('#login')).toBeVisible();
    await logIn(page, bridge);

    // A failed stop since the last read: the question reads the list anew.
    await bridge.setNative({ unsent: [meeting(2)] });
    await page.click('#logout');
    await expect(page.locator('#unsentText')).toHaveText(QUESTION);
    await expect(page.locator('#discardYesBtn')).toBeVisible();
    await expect(page.locator('#sendUnsentBtn')).toBeHidden();
    await page.click('#discardNoBtn');
    await expectLine(page, 1);
    await expect(page.locator('#rec')).toBeVisible();

    await page.click('#logout');
    await expect(page.locator('#unsentText')).toHaveText(QUESTION);
    await page.click('#discardYesBtn');
    await bridge.resolve('logout');
    await expect(page.locator('#login')).toBeVisible();
    expect(await bridge.calls('logout')).toHaveLength(2);
    expect(await bridge.calls('discard_unsent')).toEqual([]);
  });

  test('the question fits the line at the window size', async ({ page }) => {
    await page.setViewportSize({ width: 380, height: 520 });
    const bridge = await openRecordScreen(page);
    await bridge.setNative({ unsent: [meeting(1)] });
    await page.click('#logout');
    await expect(page.locator('#unsentText')).toHaveText(QUESTION);
    const line = await page.locator('#unsent').boundingBox();
    const no = await page.locator('#discardNoBtn').boundingBox();
    expect(no.x + no.width).toBeLessThanOrEqual(line.x + line.width + 0.5);
    expect(line.x + line.width).toBeLessThanOrEqual(380);
    const wave = await page.locator('#wave').boundingBox();
    expect(line.y + line.height).toBeLessThan(wave.y);
  });
});

test.describe('deleting asks once more in place', () => {
  test('"Нет" goes back and deletes nothing', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await bridge.setNative({ unsent: [meeting(1)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await page.click('#discardUnsentBtn');
    await expect(page.locator('#unsentText')).toHaveText('Удалить без отправки?');
    await expect(page.locator('#unsent button:visible')).toHaveText(['Да', 'Нет']);
    await page.click('#discardNoBtn');
    await expectLine(page, 1);
    expect(await bridge.calls('discard_unsent')).toEqual([]);
  });

  test('"Да" deletes what was held when asked, not a meeting that failed meanwhile', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await bridge.setNative({ unsent: [meeting(1), meeting(2)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await page.click('#discardUnsentBtn');

    // A recording stopped behind the open question fails to send and is held too.
    await bridge.setNative({ unsent: [meeting(1), meeting(2), meeting(3)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await expect(page.locator('#unsentText')).toHaveText('Удалить без отправки?');

    await page.click('#discardYesBtn');
    await expect(page.locator('#discardYesBtn')).toBeDisabled();
    await bridge.resolve('discard_unsent');
    await bridge.setNative({ unsent: [meeting(3)] });
    await bridge.resolve('discard_unsent');
    expect(await bridge.calls('discard_unsent')).toEqual([
      { cmd: 'discard_unsent', args: { id: 1 } },
      { cmd: 'discard_unsent', args: { id: 2 } },
    ]);
    await expectLine(page, 1);
  });

  test('a refused delete shows its text and keeps the line', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await bridge.setNative({ unsent: [meeting(4)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await page.click('#discardUnsentBtn');
    await page.click('#discardYesBtn');
    await bridge.reject('discard_unsent', 'Нет такой встречи: 4');
    await expect(page.locator('#status')).toHaveText('Нет такой встречи: 4');
    await expect(page.locator('#status')).toHaveClass('status err');
    await expectLine(page, 1);
  });
});

test.describe('upload progress', () => {
  const readings = [
    // [what the native side says, percent shown, bar share]
    [null, '0 %', 0],
    [{ sent: 0, total: 4_000_000 }, '0 %', 0],
    [{ sent: 1_000_000, total: 4_000_000 }, '25 %', 0.25],
    [{ sent: 3_999_999, total: 4_000_000 }, '99 %', 0.99],
    [{ sent: 4_000_000, total: 4_000_000 }, '100 %', 1],
    // Nonsense never draws past the ends or jumps back.
    [{ sent: 5_000_000, total: 4_000_000 }, '100 %', 1],
    [{ sent: 10, total: 0 }, '100 %', 1],
    [null, '100 %', 1],
  ];

  test('a thin bar with percent while the sending text shows', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await startRecording(page, bridge);
    await expect(page.locator('#progress')).toBeHidden();
    await page.click('#stopBtn');
    await expect(page.locator('#progress')).toBeVisible();
    await expect(page.locator('#progress .progress-track')).toHaveCSS('height', '3px');
    for (const [progress, text, share] of readings) {
      await bridge.setNative({ progress });
      await page.clock.runFor(300);
      await expect(page.locator('#progressPct')).toHaveText(text.replace(' ', '\u00a0'));
      const drawn = await page.evaluate(() => new DOMMatrix(getComputedStyle(document.getElementById('progressFill')).transform).a);
      expect([progress, drawn]).toEqual([progress, share]);
    }
    await bridge.resolve('stop_record', {});
    await expect(page.locator('#progress')).toBeHidden();

    // The next upload starts from zero again.
    await bridge.setNative({ progress: null });
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    await expect(page.locator('#progressPct')).toHaveText('0\u00a0%');
  });

  test('the time left shows beside the percent once the native side knows it, within the window', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    const left = page.locator('#progressLeft');
    const steps = [
      [{ sent: 100_000, total: 4_000_000 }, ''],
      [{ sent: 400_000, total: 4_000_000, seconds_left: 3000 }, 'осталось 50\u00a0мин'],
      [{ sent: 3_000_000, total: 4_000_000, seconds_left: 8 }, 'осталось 8\u00a0с'],
      // The link stalled: no guess, rather than a stale one.
      [{ sent: 3_000_000, total: 4_000_000 }, ''],
    ];
    for (const [progress, text] of steps) {
      await bridge.setNative({ progress });
      await page.clock.runFor(300);
      await expect(left).toHaveText(text);
      if (text) await expectFitsTheWindow(page, ['progressPct', 'progressLeft', 'cancelUploadBtn'], []);
    }
    await expect(left).toBeHidden();
  });

  test('the bar\'s "Отменить" stops a stopped meeting\'s upload, which stays held', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    await expect(page.locator('#progress')).toBeVisible();
    await expect(page.locator('#cancelUploadBtn')).toHaveText('Отменить');
    await page.click('#cancelUploadBtn');
    expect(await bridge.calls('cancel_upload')).toEqual([{ cmd: 'cancel_upload', args: {} }]);
    await expect(page.locator('#cancelUploadBtn')).toBeDisabled();
    await bridge.resolve('cancel_upload', null);
    await bridge.setNative({ unsent: [meeting(1)] });
    await bridge.reject('stop_record', 'Ошибка загрузки: operation cancelled for url (https://talko.ru/api/meetings)');

    await expect(page.locator('#status')).toHaveText('Отправка отменена — встреча осталась неотправленной');
    await expect(page.locator('#status')).toHaveClass('status');
    await expect(page.locator('#progress')).toBeHidden();
    await expectLine(page, 1);
  });

  test('a new recording during the upload takes the status line, and the bar goes with it', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await startRecording(page, bridge);
    await page.click('#stopBtn');
    await bridge.setNative({ progress: { sent: 1, total: 2 } });
    await page.clock.runFor(300);
    await expect(page.locator('#progressPct')).toHaveText('50\u00a0%');

    await startRecording(page, bridge);
    await expect(page.locator('#progress')).toBeHidden();
    await expect(page.locator('#meters')).toBeVisible();
    const uploadReads = await bridge.pollCount('upload_progress');
    await page.clock.runFor(1000);
    expect(await bridge.pollCount('upload_progress')).toBe(uploadReads);
  });

  test('sending a held meeting during a recording keeps both meters and bar moving', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await bridge.setNative({ unsent: [meeting(1)] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await startRecording(page, bridge);
    await page.click('#sendUnsentBtn');
    await expect(page.locator('#progress')).toBeVisible();
    await expect(page.locator('#meters')).toBeVisible();

    const before = [await bridge.pollCount('recording_status'), await bridge.pollCount('upload_progress')];
    await bridge.setNative({ progress: { sent: 3, total: 4 }, mic: { state: 'ok', level: 0 } });
    await page.clock.runFor(1000 + TICK);
    const after = [await bridge.pollCount('recording_status'), await bridge.pollCount('upload_progress')];
    expect(after[0] - before[0]).toBeGreaterThanOrEqual(10);
    expect(after[1] - before[1]).toBeGreaterThanOrEqual(10);
    await expect(page.locator('#progressPct')).toHaveText('75\u00a0%');
  });
});
