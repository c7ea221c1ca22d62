// How much the page draws and asks while recording, by whether the window is looked at: the
// shell tells it 'focused', 'background' or 'hidden' through a 'talko-attention' event.
const { test, expect } = require('@playwright/test');
const { openRecordScreen, startRecording } = require('./fake-bridge');

async function setAttention(page, level) {
  await page.evaluate((l) => document.dispatchEvent(new CustomEvent('talko-attention', { detail: l })), level);
}

// What the page did over `ms` of its clock: how often it asked for the recording's status, how
// many distinct poses the wave took (sampled every 40 ms) and the timer's texts.
async function observe(page, bridge, ms) {
  const polls = await bridge.pollCount('recording_status');
  const poses = new Set();
  const timers = new Set();
  for (let t = 0; t < ms; t += 40) {
    await page.clock.runFor(40);
    const [pose, timer] = await page.evaluate(() => [
      [...document.querySelectorAll('#wave span')].map((e) => e.style.transform).join(),
      document.getElementById('timer').textContent,
    ]);
    poses.add(pose);
    timers.add(timer);
  }
  return { polls: (await bridge.pollCount('recording_status')) - polls, poses: poses.size, timers: [...timers] };
}

test('focused, background, hidden: motion, clock and meters at their own rates; shown again, the clock is current at once', async ({ page }) => {
  const bridge = await openRecordScreen(page, { frozenClock: true });
  await startRecording(page, bridge);
  await page.clock.runFor(1000);

  // Focused: today's page, the wave moving at 20 frames a second and the status read 10 times.
  const focused = await observe(page, bridge, 2000);
  expect(focused.polls).toBeGreaterThanOrEqual(18);
  expect(focused.poses).toBeGreaterThanOrEqual(12);

  // Background: the wave at rest, the status (clock and meters) read twice a second, the clock
  // still ticking every second.
  await setAttention(page, 'background');
  const background = await observe(page, bridge, 3000);
  expect(background.polls).toBeGreaterThanOrEqual(5);
  expect(background.polls).toBeLessThanOrEqual(7);
  expect(background.poses).toBe(1);
  expect(await page.evaluate(() => [...document.querySelectorAll('#wave span')].every((e) => e.style.transform === ''))).toBe(true);
  expect(background.timers.length).toBeGreaterThanOrEqual(3);

  // Hidden: nothing drawn, nothing asked; the timer keeps the text it had.
  await setAttention(page, 'hidden');
  const before = await page.locator('#timer').textContent();
  const hidden = await observe(page, bridge, 3000);
  expect(hidden).toEqual({ polls: 0, poses: 1, timers: [before] });

  // Shown and focused again: the first frame asks at once and shows the recording's own time.
  await setAttention(page, 'focused');
  await page.clock.runFor(30);
  const native = await page.evaluate(() => Math.floor(window.__bridge.native.startedAt === null ? -1 : (Date.now() - window.__bridge.native.startedAt) / 1000));
  const pad = (n) => String(n).padStart(2, '0');
  await expect(page.locator('#timer')).toHaveText(`${pad(Math.floor(native / 60))}:${pad(native % 60)}`);
  expect((await observe(page, bridge, 500)).poses).toBeGreaterThan(5);
});

test('an unknown attention level changes nothing', async ({ page }) => {
  const bridge = await openRecordScreen(page, { frozenClock: true });
  await startRecording(page, bridge);
  await setAttention(page, 'sideways');
  const seen = await observe(page, bridge, 1000);
  expect(seen.polls).toBeGreaterThanOrEqual(9);
  expect(seen.poses).toBeGreaterThan(10);
});

// The shell can speak before the page's modules have run (WebKit finishes the load first); it
// leaves its word on the document element, and the page starts from it.
test('a level left on the document before the page ran holds from the start', async ({ page }) => {
  await page.route('**/index.html', async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace('<html lang="ru">', '<html lang="ru" data-attention="background">');
    await route.fulfill({ response, body });
  });
  const bridge = await openRecordScreen(page, { frozenClock: true });
  await startRecording(page, bridge);
  const seen = await observe(page, bridge, 3000);
  expect(seen.poses).toBe(1);
  expect(seen.polls).toBeGreaterThanOrEqual(5);
  expect(seen.polls).toBeLessThanOrEqual(7);
});
