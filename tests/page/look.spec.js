// What the user sees: computed styles of the palette, states and motion, and screenshots of
// both screens at the window's fixed size.
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { TICK, openLoginScreen, openRecordScreen } = require('./fake-bridge');

const SHOTS = path.join(__dirname, '..', '..', 'artifacts', 'page');

const ACCENT = 'rgb(79, 70, 229)';
const INK_2 = 'rgb(86, 80, 104)';
const INK_3 = 'rgb(148, 141, 166)';
const DANGER = 'rgb(226, 59, 59)';
const LINE_STRONG = 'rgb(215, 209, 234)';

test('the palette and sizes where they are used', async ({ page }) => {
  await openLoginScreen(page);
  const cases = [
    ['body', 'background-color', 'rgb(250, 248, 255)'],
    ['body', 'color', 'rgb(22, 19, 32)'],
    ['body', 'user-select', 'none'],
    ['.brand', 'font-weight', '750'],
    ['.brand', 'font-size', '16px'],
    ['.tag', 'color', INK_3],
    ['.logo', 'width', '38px'],
    ['.logo', 'box-shadow', 'rgba(79, 70, 229, 0.45) 0px 8px 20px -6px'],
    ['.field > span', 'color', INK_2],
    ['#email', 'border-top-color', 'rgb(230, 226, 242)'],
    ['#email', 'background-color', 'rgb(255, 255, 255)'],
    ['#email', 'border-top-left-radius', '13px'],
    ['#email', 'box-shadow', 'rgba(60, 40, 120, 0.06) 0px 1px 2px 0px'],
    ['#loginBtn', 'color', 'rgb(255, 255, 255)'],
    ['#loginBtn', 'font-weight', '660'],
    ['#loginBtn', 'margin-top', '4px'],
    ['#loginStatus', 'color', INK_2],
    ['#signup', 'color', ACCENT],
    ['#signup', 'text-decoration-line', 'none'],
    ['.micro', 'color', INK_3],
    ['#startBtn', 'border-top-left-radius', '16px'],
    ['#startBtn', 'font-size', '15.5px'],
    ['#stopBtn', 'box-shadow', 'rgba(226, 59, 59, 0.45) 0px 8px 20px -6px'],
    ['#logout', 'color', INK_3],
    ['#myMeetings', 'color', ACCENT],
    ['#timer', 'font-size', '44px'],
    ['#timer', 'font-variant-numeric', 'tabular-nums'],
    ['#timer', 'color', INK_3],
    ['#wave > span:nth-child(4)', 'background-color', LINE_STRONG],
    ['#wave > span:nth-child(4)', 'height', '56px'],
    ['.rec-dot', 'background-color', 'rgb(255, 107, 107)'],
    ['.meter-label', 'color', INK_2],
    ['.meter-label', 'font-size', '11.5px'],
    ['.meter-track', 'background-color', 'rgb(230, 226, 242)'],
    ['.meter-track', 'height', '5px'],
    ['#micLevel', 'background-color', ACCENT],
    ['#micWarn', 'color', DANGER],
    ['#progressFill', 'background-color', ACCENT],
    ['.progress-track', 'height', '3px'],
    ['#progressPct', 'color', INK_2],
    ['#unsent', 'border-top-color', 'rgb(230, 226, 242)'],
    ['#unsent', 'background-color', 'rgb(255, 255, 255)'],
    ['#unsent', 'border-top-left-radius', '13px'],
    ['#unsent', 'color', INK_2],
    ['#sendUnsentBtn', 'color', ACCENT],
    ['#discardUnsentBtn', 'color', INK_3],
    ['#discardYesBtn', 'color', DANGER],
  ];
  const seen = await page.evaluate(
    (list) => list.map(([sel, prop]) => [sel, prop, getComputedStyle(document.querySelector(sel)).getPropertyValue(prop)]),
    cases,
  );
  expect(seen).toEqual(cases);

  // The Linux interface faces sit between the listed families and the generic one.
  const fonts = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  expect(fonts).toMatch(/^-apple-system, "Segoe UI", Roboto, .*Cantarell.*"DejaVu Sans".*, sans-serif$/);

  // Focus: accent border and a soft ring instead of the resting shadow, no outline.
  await page.focus('#email');
  await expect(page.locator('#email')).toHaveCSS('border-top-color', ACCENT);
  await expect(page.locator('#email')).toHaveCSS('box-shadow', 'rgba(79, 70, 229, 0.14) 0px 0px 0px 3px');
  await expect(page.locator('#email')).toHaveCSS('outline-style', 'none');
});

test('an empty status line keeps its 18 px; the error look is the danger colour', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  const status = page.locator('#loginStatus');
  await expect(status).toHaveText('');
  expect((await status.boundingBox()).height).toBe(18);

  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await page.click('#loginBtn');
  await bridge.reject('login', 'Неверный email или пароль');
  await expect(status).toHaveCSS('color', DANGER);
});

test('"hidden" beats the big buttons\' flex rule', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await expect(page.locator('#startBtn')).toHaveCSS('display', 'flex');
  await expect(page.locator('#stopBtn')).toHaveCSS('display', 'none');
  await page.click('#startBtn');
  await bridge.resolve('start_record');
  await expect(page.locator('#startBtn')).toHaveCSS('display', 'none');
  await expect(page.locator('#stopBtn')).toHaveCSS('display', 'flex');
});

test('hover lifts an enabled button; a disabled one is at 60 % with no lift or filter', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  const btn = page.locator('#loginBtn');
  await btn.hover();
  await expect(btn).toHaveCSS('transform', 'matrix(1, 0, 0, 1, 0, -1)');
  await expect(btn).toHaveCSS('filter', 'brightness(1.05)');

  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await btn.click();
  await expect(btn).toBeDisabled();
  await btn.hover({ force: true });
  await expect(btn).toHaveCSS('opacity', '0.6');
  await expect(btn).toHaveCSS('transform', 'none');
  await expect(btn).toHaveCSS('filter', 'none');
  await expect(btn).toHaveCSS('cursor', 'default');
  await bridge.resolve('login');
});

test('live wave and timer take the accent colour, and back when stopped', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  const bar = page.locator('#wave > span').first();
  await page.click('#startBtn');
  await bridge.resolve('start_record');
  await expect(bar).toHaveCSS('background-color', ACCENT);
  await expect(page.locator('#timer')).toHaveCSS('color', ACCENT);
  await expect(bar).toHaveCSS('transform', /^matrix\(1, 0, 0, 0\.\d+, 0, 0\)$/);

  await page.click('#stopBtn');
  await expect(bar).toHaveCSS('background-color', LINE_STRONG);
  await expect(page.locator('#timer')).toHaveCSS('color', INK_3);
  await expect(bar).toHaveCSS('transform', 'none');
});

// The motion as it looks: each bar and the dot must show what these keyframes, with this easing,
// period and offset, give at some instant of the last tenth of a second (the slowest frame rate
// they are drawn at). The reference is the browser's own CSS animation, paused at each instant.
const MOTION_CSS = `
  @keyframes ref-wave { 0%, 100% { transform: scaleY(0.34); } 50% { transform: scaleY(1); } }
  @keyframes ref-pulse { 0%, 100% { opacity: 1; transform: scale(1); } 50% { opacity: 0.5; transform: scale(0.82); } }`;
const WAVE_DELAYS = ['-0.2s', '-0.5s', '-0.1s', '-0.7s', '-0.35s', '-0.6s', '-0.15s'];

// For each selected element: whether its transform and opacity now equal the reference
// animation's at some whole millisecond of the last 100 ms of its clock (started at `since`).
function matchesReference(page, { selector, animation, delays, since }) {
  return page.evaluate(
    ({ css, selector, animation, delays, since }) => {
      const numbers = (s) => (s === 'none' ? [1, 0, 0, 1, 0, 0] : s.match(/-?[\d.e-]+/g).map(Number));
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      const probe = document.createElement('div');
      probe.style.position = 'absolute';
      document.body.append(probe);
      const elapsed = performance.now() - since;
      const result = [...document.querySelectorAll(selector)].map((el, i) => {
        const seen = getComputedStyle(el);
        const shown = [...numbers(seen.transform), Number(seen.opacity)];
        probe.style.animation = `${animation} ${delays[i] || '0s'} infinite paused`;
        const reference = probe.getAnimations()[0];
        for (let back = 0; back <= 100; back += 1) {
          reference.currentTime = Math.max(0, elapsed - back);
          const ref = getComputedStyle(probe);
          const want = [...numbers(ref.transform), Number(ref.opacity)];
          if (want.every((v, k) => Math.abs(v - shown[k]) < 0.002)) return true;
        }
        return `${seen.transform} opacity ${seen.opacity} at ${elapsed} ms`;
      });
      probe.remove();
      style.remove();
      return result;
    },
    { css: MOTION_CSS, selector, animation, delays, since },
  );
}

test.describe('motion', () => {
  // The reference animations come in a <style> element of the test's own, which the page's
  // content security policy would refuse.
  test.use({ bypassCSP: true });
  test('the dot pulses and the live bars wave as their keyframes say', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    const shownAt = await page.evaluate(() => performance.now());
    const dot = { selector: '.rec-dot', animation: 'ref-pulse 1.6s ease-in-out', delays: [], since: shownAt };
    const opacities = new Set();
    for (const step of [0, 130, 370, 410, 520, 990]) {
      await page.clock.runFor(step);
      expect(await matchesReference(page, dot)).toEqual([true]);
      opacities.add(await page.locator('.rec-dot').evaluate((el) => getComputedStyle(el).opacity));
    }
    // It moves, rather than resting where every instant happens to match.
    expect(opacities.size).toBeGreaterThan(3);

    await page.click('#startBtn');
    await bridge.resolve('start_record');
    const startedAt = await page.evaluate(() => performance.now());
    const wave = { selector: '#wave > span', animation: 'ref-wave 1s ease-in-out', delays: WAVE_DELAYS, since: startedAt };
    for (const step of [0, 60, 170, 240, 330, 1010]) {
      await page.clock.runFor(step);
      expect(await matchesReference(page, wave)).toEqual(Array(7).fill(true));
    }

    // Stopped, the bars rest at their own heights and the dot starts its pulse again.
    await page.click('#stopBtn');
    await expect(page.locator('#wave > span').first()).toHaveCSS('transform', 'none');
    const againAt = await page.evaluate(() => performance.now());
    await page.clock.runFor(700);
    expect(await matchesReference(page, { ...dot, since: againAt })).toEqual([true]);
  });

  test.describe('reduced motion', () => {
    const cases = [
      { reducedMotion: 'no-preference', transition: '0.12s, 0.15s, 0.15s' },
      { reducedMotion: 'reduce', transition: '0s' },
    ];
    for (const { reducedMotion, transition } of cases) {
      test(reducedMotion, async ({ page }) => {
        await page.emulateMedia({ reducedMotion });
        const bridge = await openRecordScreen(page, { frozenClock: true });
        await page.clock.runFor(400);
        const dot = page.locator('.rec-dot');
        const dotStill = async () => [await dot.evaluate((el) => getComputedStyle(el).transform), await dot.evaluate((el) => getComputedStyle(el).opacity)];
        await page.click('#startBtn');
        await bridge.resolve('start_record');
        await page.clock.runFor(400);
        const bars = await page.evaluate(() => [...document.querySelectorAll('#wave > span')].map((b) => getComputedStyle(b).transform));
        expect(await page.locator('#stopBtn').evaluate((el) => getComputedStyle(el).transitionDuration)).toBe(transition);
        if (reducedMotion === 'reduce') {
          expect(bars).toEqual(Array(7).fill('none'));
          await page.click('#stopBtn');
          await page.clock.runFor(400);
          expect(await dotStill()).toEqual(['none', '1']);
        } else {
          expect(bars.every((t) => t !== 'none')).toBe(true);
        }
      });
    }

    test('turning it on while the wave runs stops it where the bars rest', async ({ page }) => {
      const bridge = await openRecordScreen(page, { frozenClock: true });
      await page.click('#startBtn');
      await bridge.resolve('start_record');
      await page.clock.runFor(400);
      await expect(page.locator('#wave > span').first()).not.toHaveCSS('transform', 'none');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await expect(page.locator('#wave > span').first()).toHaveCSS('transform', 'none');
    });
  });
});

test.describe('screenshots at 380 × 520', () => {
  // A recording with a held meeting whose two sources both have a problem.
  async function recordWithEveryProblem(page) {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await bridge.setNative({ unsent: [{ id: 1, seconds: 3600, error: 'Сессия истекла — войдите заново' }] });
    await page.evaluate(() => refreshUnsent());
    await page.click('#startBtn');
    await bridge.resolve('start_record');
    await bridge.setNative({ mic: { state: 'silent', level: -82 }, system: { state: 'lost', level: -100 } });
    await expect(page.locator('#unsent')).toBeVisible();
    return bridge;
  }

  const screens = [
    {
      name: 'login',
      prepare: async (page) => {
        const bridge = await openLoginScreen(page);
        await page.fill('#email', 'ivan@company.ru');
        await page.fill('#pass', 'secret');
        await page.click('#loginBtn');
        await bridge.reject('login', 'Неверный email или пароль');
        await page.locator('#email').blur();
      },
    },
    { name: 'record-idle', prepare: (page) => openRecordScreen(page) },
    {
      name: 'record-live',
      prepare: async (page) => {
        const bridge = await openRecordScreen(page, { frozenClock: true });
        await page.click('#startBtn');
        await bridge.resolve('start_record');
        await bridge.setNative({ mic: { state: 'ok', level: -14 }, system: { state: 'ok', level: -31 } });
        await page.clock.runFor(83_000 + TICK);
        await expect(page.locator('#timer')).toHaveText('01:23');
      },
    },
    // The tallest the record screen gets: held meetings, both meters and both warnings, running
    // or paused (the pause button under the stop button).
    {
      name: 'record-live-problems',
      prepare: async (page) => {
        await recordWithEveryProblem(page);
        await page.clock.runFor(83_000 + TICK);
        await expect(page.locator('.warn:visible')).toHaveCount(2);
      },
    },
    {
      name: 'record-paused-problems',
      prepare: async (page) => {
        const bridge = await recordWithEveryProblem(page);
        await page.click('#pauseBtn');
        await bridge.resolve('pause_record');
        await page.clock.runFor(3_000 + TICK);
        await expect(page.locator('#pauseBtn')).toHaveText('Продолжить');
        await expect(page.locator('.warn:visible')).toHaveCount(2);
      },
    },
    {
      name: 'sending',
      prepare: async (page) => {
        const bridge = await openRecordScreen(page, { frozenClock: true });
        await bridge.setNative({ unsent: [{ id: 1, seconds: 3600, error: 'Ошибка загрузки: Timeout was reached' }] });
        await page.evaluate(() => refreshUnsent());
        await page.click('#startBtn');
        await bridge.resolve('start_record');
        await page.clock.runFor(83_000 + TICK);
        await page.click('#stopBtn');
        await bridge.setNative({ progress: { sent: 42, total: 100 } });
        await page.clock.runFor(300);
        await expect(page.locator('#progressPct')).toHaveText('42\u00a0%');
        await page.click('#discardUnsentBtn');
        await expect(page.locator('#unsentText')).toHaveText('Удалить без отправки?');
      },
    },
  ];

  for (const { name, prepare } of screens) {
    test(name, async ({ page }) => {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await prepare(page);
      await page.mouse.move(0, 0);
      // The whole layout fits the fixed window: nothing scrolls, the footer ends inside it.
      const size = await page.evaluate(() => ({
        w: document.documentElement.scrollWidth,
        h: document.documentElement.scrollHeight,
        footBottom: Math.max(...[...document.querySelectorAll('.screen-foot')].map((f) => f.getBoundingClientRect().bottom)),
      }));
      expect(size.w).toBeLessThanOrEqual(380);
      expect(size.h).toBeLessThanOrEqual(520);
      expect(size.footBottom).toBeLessThanOrEqual(520 - 18);
      // Pieces out of the flow overlap nothing, and everything shown lies inside the window.
      const boxes = await page.evaluate(() =>
        [...document.querySelectorAll('header, #unsent, .wave, .timer, .status, .below > *, .controls, .screen-foot')]
          .filter((el) => el.offsetParent !== null && el.getClientRects().length > 0)
          .map((el) => {
            const r = el.getBoundingClientRect();
            return { what: el.id || el.className, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
          }),
      );
      for (const [i, a] of boxes.entries()) {
        expect([a.what, a.left >= 0 && a.right <= 380 && a.top >= 0 && a.bottom <= 520]).toEqual([a.what, true]);
        for (const b of boxes.slice(i + 1)) {
          const apart = a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;
          expect([a.what, b.what, apart]).toEqual([a.what, b.what, true]);
        }
      }
      await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
    });
  }
});
