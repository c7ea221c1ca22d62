// What the user sees: how states look against each other, the motion against reference
// animations, and screenshots of both screens at the window's fixed size.
const path = require('node:path');
const { test, expect } = require('@playwright/test');
const { TICK, SOURCE_WARNINGS, callPage, openLoginScreen, openRecordScreen } = require('./fake-bridge');

const SHOTS = path.join(__dirname, '..', '..', 'artifacts', 'page');

// The page's colours are read from the page itself (its start button's accent, a warning's danger
// colour), so these tests judge how states look against each other, not the stylesheet's values.
const colourOf = (page, selector, prop = 'color') =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

test('focus shows on every control a keyboard reaches, without the browser outline', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  const look = (selector) =>
    page.locator(selector).evaluate((el) => {
      const s = getComputedStyle(el);
      return { border: s.borderTopColor, shadow: s.boxShadow, outline: s.outlineStyle, bg: s.backgroundColor };
    });
  for (const selector of ['#email', '#pass']) {
    const resting = await look(selector);
    await page.focus(selector);
    // The focused border is the page's accent, once its short transition has run.
    const accent = await colourOf(page, '#signup');
    await expect.poll(async () => (await look(selector)).border).toBe(accent);
    const focused = await look(selector);
    expect(focused.outline).toBe('none');
    expect([selector, focused.border !== resting.border && focused.shadow !== resting.shadow]).toEqual([selector, true]);
  }
  // Text can't be picked up by a stray drag over the window, as in a native app.
  await page.mouse.move(20, 20);
  await page.mouse.down();
  await page.mouse.move(360, 500);
  await page.mouse.up();
  expect(await page.evaluate(() => String(window.getSelection()))).toBe('');
  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await page.click('#loginBtn');
  await bridge.resolve('login');
  await expect(page.locator('#startBtn')).toBeVisible();
});

test('the timer keeps its width as its digits change, and its face falls back to Linux fonts', async ({ page }) => {
  await openRecordScreen(page);
  const width = (text) =>
    page.locator('#timer').evaluate((el, t) => {
      el.textContent = t;
      return el.getBoundingClientRect().width;
    }, text);
  const widths = new Set([await width('00:00'), await width('11:11'), await width('47:58'), await width('01:10')]);
  expect(widths.size).toBe(1);
  // The Linux interface faces sit between the listed families and the generic one.
  const fonts = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  expect(fonts).toMatch(/^-apple-system, "Segoe UI", Roboto, .*Cantarell.*"DejaVu Sans".*, sans-serif$/);
});

test('an empty status line keeps its 18 px; the error look is the danger colour', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  const status = page.locator('#loginStatus');
  await expect(status).toHaveText('');
  expect((await status.boundingBox()).height).toBe(18);

  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await page.click('#loginBtn');
  const neutral = await colourOf(page, '#loginStatus');
  await bridge.reject('login', 'Неверный email или пароль');
  const danger = await colourOf(page, '#micWarn');
  expect(danger).not.toBe(neutral);
  await expect(status).toHaveCSS('color', danger);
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
  const accent = await colourOf(page, '#signup');
  const idle = { bar: await colourOf(page, '#wave > span', 'background-color'), timer: await colourOf(page, '#timer') };
  expect([idle.bar, idle.timer]).not.toContain(accent);
  await page.click('#startBtn');
  await bridge.resolve('start_record');
  await expect(bar).toHaveCSS('background-color', accent);
  await expect(page.locator('#timer')).toHaveCSS('color', accent);
  await expect(bar).toHaveCSS('transform', /^matrix\(1, 0, 0, 0\.\d+, 0, 0\)$/);

  await page.click('#stopBtn');
  await expect(bar).toHaveCSS('background-color', idle.bar);
  await expect(page.locator('#timer')).toHaveCSS('color', idle.timer);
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
  // A recording with a held meeting whose two sources both have a problem, its echo being removed.
  async function recordWithEveryProblem(page) {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await bridge.setNative({ unsent: [{ id: 1, seconds: 3600, error: 'Сессия истекла — войдите заново' }] });
    await callPage(page, 'unsent-list.js', 'refreshUnsent');
    await page.click('#startBtn');
    await bridge.resolve('start_record');
    await bridge.setNative({
      mic: { ...SOURCE_WARNINGS.micSilent, level: -82 },
      system: { ...SOURCE_WARNINGS.systemLost, level: -100 },
      echo: 'cancelled',
    });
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
    // The tallest the record screen gets: held meetings, both meters, the echo hint and both warnings, running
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
        await callPage(page, 'unsent-list.js', 'refreshUnsent');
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
