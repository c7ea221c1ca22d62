// The question a long quiet meeting asks on the page: the line with its two answers in the
// meters' place, "Продолжить запись" telling the native side, the stop answer being the stop
// button itself, a sound taking the question away, and that all of it fits the 380 × 520 window.
const { test, expect } = require('@playwright/test');
const { SOURCE_WARNINGS, callPage, openRecordScreen, startRecording } = require('./fake-bridge');
const { expectFitsTheWindow } = require('./window-fit');

const QUESTION = 'Похоже, встреча закончилась: 15 минут тишины';

test('the question comes and goes with the native answer; "Продолжить запись" tells the native side', async ({
  page,
}) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  await expect(page.locator('#meters')).toBeVisible();
  await expect(page.locator('#quietAsk')).toBeHidden();

  await bridge.setNative({ quiet: true });
  await expect(page.locator('#quietAsk')).toBeVisible();
  await expect(page.locator('#quietText')).toHaveText(QUESTION);
  await expect(page.locator('#meters')).toBeHidden();
  // The words are the native side's: a build with other limits names its own time.
  await bridge.setNative({ quietQuestion: 'Похоже, встреча закончилась: 3 секунды тишины' });
  await expect(page.locator('#quietText')).toHaveText('Похоже, встреча закончилась: 3 секунды тишины');

  // A sound: the native side stops asking, and so does the page.
  await bridge.setNative({ quiet: false });
  await expect(page.locator('#quietAsk')).toBeHidden();
  await expect(page.locator('#meters')).toBeVisible();

  await bridge.setNative({ quiet: true });
  await expect(page.locator('#quietAsk')).toBeVisible();
  await page.click('#quietKeepBtn');
  await bridge.setNative({ quiet: false });
  await bridge.resolve('keep_recording');
  await expect(page.locator('#quietAsk')).toBeHidden();
  await expect(page.locator('#status')).toHaveText('Идёт запись… звук с микрофона');
  expect((await bridge.calls()).map((c) => c.cmd)).toEqual(['is_logged_in', 'unsent_meetings', 'start_record', 'keep_recording']);
});

test('"Остановить и отправить" is the stop button: the same call, the same sending and done texts', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  await bridge.setNative({ quiet: true });
  await page.click('#quietStopBtn');
  await expect(page.locator('#quietAsk')).toBeHidden();
  await expect(page.locator('#status')).toHaveText('Отправляю в Talko и расшифровываю…');
  await bridge.resolve('stop_record', {});
  await expect(page.locator('#status')).toHaveText('✓ Готово — встреча у вас в аккаунте.');
  await expect(page.locator('#startBtn')).toBeVisible();
  expect((await bridge.calls('stop_record')).length).toBe(1);
});

test("the app's own stop goes the stop button's way and hands back how the sending went", async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  const sent = page.evaluate(() => window.talkoStopAndSend());
  await bridge.resolve('stop_record', {});
  expect(await sent).toBeNull();
  await expect(page.locator('#status')).toHaveText('✓ Готово — встреча у вас в аккаунте.');

  await startRecording(page, bridge);
  const failed = page.evaluate(() => window.talkoStopAndSend());
  await bridge.reject('stop_record', 'Нет связи с Talko: timeout');
  expect(await failed).toBe('Нет связи с Talko: timeout');
  await expect(page.locator('#status')).toHaveText('Нет связи с Talko: timeout');
  await expect(page.locator('#status')).toHaveClass('status err');
});

test("a page that gets to the app's own stop after its deadline stops nothing, and shows how the app's stop went", async ({
  page,
}) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  // Late: the app stopped and sent the meeting without the page; the page shows the sending.
  const late = await page.evaluate(() => window.talkoStopAndSend(Date.now() - 1));
  expect(late).toEqual({ late: true });
  expect(await bridge.calls('stop_record')).toHaveLength(0);
  await expect(page.locator('#startBtn')).toBeVisible();
  await expect(page.locator('#status')).toHaveText('Отправляю в Talko и расшифровываю…');
  const unsentReads = (await bridge.calls('unsent_meetings')).length;
  await page.evaluate(() => window.talkoStopEnded('Ошибка загрузки: error sending request for url (https://x/api)'));
  await expect(page.locator('#status')).toHaveText('Ошибка загрузки: error sending request for url (https://x/api)');
  await expect(page.locator('#status')).toHaveClass('status err');
  expect((await bridge.calls('unsent_meetings')).length).toBe(unsentReads + 1);

  // In time, it is the stop button's stop; and a late word of the app's own stop leaves the
  // next recording's line alone.
  await startRecording(page, bridge);
  const inTime = page.evaluate(() => window.talkoStopAndSend(Date.now() + 60_000));
  await bridge.resolve('stop_record', {});
  expect(await inTime).toBeNull();
  await startRecording(page, bridge);
  await page.evaluate(() => window.talkoStopEnded(null));
  await expect(page.locator('#status')).toHaveText('Идёт запись… звук с микрофона');
  await expect(page.locator('#stopBtn')).toBeVisible();
});

test("at 380 × 520 the question, a silent microphone's warning and a held meeting all fit, nothing overlaps", async ({
  page,
}) => {
  await page.setViewportSize({ width: 380, height: 520 });
  const bridge = await openRecordScreen(page);
  await bridge.setNative({ unsent: [{ id: 1, seconds: 60, error: 'x' }], mic: { ...SOURCE_WARNINGS.micSilent, level: -80 }, quiet: true });
  await callPage(page, 'unsent-list.js', 'refreshUnsent');
  await startRecording(page, bridge);
  await expect(page.locator('#quietAsk')).toBeVisible();
  await expect(page.locator('#micWarn')).toBeVisible();
  await page.screenshot({ path: 'artifacts/page/quiet-question-380x520.png' });
  const boxes = await expectFitsTheWindow(
    page,
    ['unsent', 'wave', 'timer', 'status', 'quietAsk', 'quietStopBtn', 'quietKeepBtn', 'micWarn', 'stopBtn', 'pauseBtn', 'myMeetings', 'logout'],
    ['unsent', 'wave', 'timer', 'status', 'quietAsk', 'micWarn', 'stopBtn', 'pauseBtn', 'myMeetings'],
  );
  // The two answers side by side, on one line.
  expect(boxes.quietKeepBtn.x).toBeGreaterThanOrEqual(boxes.quietStopBtn.x + boxes.quietStopBtn.width);
  expect(boxes.quietKeepBtn.y).toBe(boxes.quietStopBtn.y);
});
