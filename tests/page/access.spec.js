// The page without a mouse and through a screen reader: Chromium's own accessibility tree (read
// over CDP, as assistive technology sees it), keyboard-only use, the focus ring, the password's
// lifetime and the content security policy.
const { test, expect } = require('@playwright/test');
const { SOURCE_WARNINGS, FakeBridge, openLoginScreen, openRecordScreen, startRecording } = require('./fake-bridge');

// Chromium's accessibility tree, each node reduced to role, name, value and its ARIA properties.
async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes
    .filter((n) => !n.ignored)
    .map((n) => ({
      role: n.role && n.role.value,
      name: n.name ? n.name.value : '',
      value: n.value ? n.value.value : undefined,
      props: Object.fromEntries((n.properties || []).map((p) => [p.name, p.value.value])),
    }));
}

async function node(page, role, name) {
  const matches = (await accessibilityTree(page)).filter((n) => n.role === role && n.name === name);
  expect(matches, `one ${role} named "${name}"`).toHaveLength(1);
  return matches[0];
}

async function focusedId(page) {
  return page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
}

test('login screen: fields named by their captions, the button, the polite status line', async ({ page }) => {
  await openLoginScreen(page);
  await node(page, 'textbox', 'Email');
  await node(page, 'textbox', 'Пароль');
  await node(page, 'button', 'Войти');
  await node(page, 'link', 'Нет аккаунта? Создать →');
  const status = (await accessibilityTree(page)).find((n) => n.role === 'status');
  expect(status.props.live).toBe('polite');
});

test('record screen: buttons, timer not live, status polite, errors assertive', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await node(page, 'button', 'Записать встречу');
  await node(page, 'link', 'Мои встречи →');
  await node(page, 'link', 'Выйти');
  const tree = await accessibilityTree(page);
  // The decorative logo and wave bars are not in the tree at all.
  expect(tree.filter((n) => n.role === 'timer')).toHaveLength(1);
  expect(tree.find((n) => n.role === 'timer').props.live).toBeUndefined();
  // Named by nothing: a status line is read by its text when it changes.
  expect(tree.filter((n) => n.role === 'status').map((n) => n.props.live)).toEqual(['polite']);

  await startRecording(page, bridge);
  await node(page, 'button', 'Остановить и отправить');
  await page.click('#stopBtn');
  await bridge.reject('stop_record', 'Нет связи с Talko');
  await expect(page.locator('#status')).toHaveText('Нет связи с Talko');
  await expect(page.locator('#status')).toHaveAttribute('aria-live', 'assertive');
  // A later normal text is polite again.
  await startRecording(page, bridge);
  await expect(page.locator('#status')).toHaveAttribute('aria-live', 'polite');
});

test('meters: role meter, named by their captions, value and a Russian word that follow the level', async ({
  page,
}) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  const cases = [
    { db: -100, now: 0, word: 'тишина' },
    { db: -50, now: 17, word: 'тихо' },
    { db: -24, now: 60, word: 'нормально' },
    { db: -3, now: 95, word: 'громко' },
  ];
  for (const { db, now, word } of cases) {
    await bridge.setNative({ mic: { state: 'ok', level: db }, system: { state: 'ok', level: db } });
    for (const source of ['Микрофон', 'Звук компьютера']) {
      await expect
        .poll(async () => {
          const meter = await node(page, 'meter', source);
          return [meter.value, meter.props.valuemin, meter.props.valuemax];
        })
        .toEqual([now, 0, 100]);
      // Chromium's CDP leaves a meter's value text out; the attribute is what WebKit exposes.
      await expect(page.getByRole('meter', { name: source })).toHaveAttribute('aria-valuetext', `${source}: ${word}`);
    }
  }
});

test('source warnings are alerts', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  await bridge.setNative({ mic: { ...SOURCE_WARNINGS.micSilent, level: -100 }, system: { ...SOURCE_WARNINGS.systemLost, level: -100 } });
  await expect(page.locator('#micWarn')).toBeVisible();
  await expect(page.locator('#systemWarn')).toBeVisible();
  const alerts = (await accessibilityTree(page)).filter((n) => n.role === 'alert').map((n) => n.props.live);
  expect(alerts).toEqual(['assertive', 'assertive']);
});

test('keyboard only: Tab order, Enter logs in, Space starts, Enter stops, the focus follows', async ({ page }) => {
  const bridge = await FakeBridge.install(page, { is_logged_in: { value: false } });
  await page.goto('/index.html');
  await expect(page.locator('#login')).toBeVisible();

  const order = [];
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('Tab');
    order.push(await focusedId(page));
  }
  expect(order).toEqual(['email', 'pass', 'loginBtn', 'signup']);

  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.type('ivan@company.ru');
  await page.keyboard.press('Tab');
  await page.keyboard.type('secret');
  await page.keyboard.press('Enter');
  await bridge.resolve('login');
  await expect(page.locator('#rec')).toBeVisible();
  expect(await focusedId(page)).toBe('startBtn');

  await page.keyboard.press('Space');
  await bridge.resolve('start_record');
  await expect(page.locator('#stopBtn')).toBeVisible();
  expect(await focusedId(page)).toBe('stopBtn');

  await page.keyboard.press('Enter');
  expect(await bridge.calls('stop_record')).toHaveLength(1);
  await expect(page.locator('#startBtn')).toBeVisible();
  expect(await focusedId(page)).toBe('startBtn');
  await bridge.resolve('stop_record');
  await expect(page.locator('#status')).toHaveText('✓ Готово — встреча у вас в аккаунте.');

  // Enter on the start button works as well as Space.
  await page.keyboard.press('Enter');
  await bridge.resolve('start_record');
  await expect(page.locator('#stopBtn')).toBeFocused();

  // While recording the pause control follows the stop button.
  order.length = 0;
  for (let i = 0; i < 3; i += 1) {
    await page.keyboard.press('Tab');
    order.push(await focusedId(page));
  }
  expect(order).toEqual(['pauseBtn', 'myMeetings', 'logout']);

  // Logging out from the keyboard lands in the e-mail field, with no password left to reuse.
  await page.keyboard.press('Enter');
  await bridge.resolve('logout');
  await expect(page.locator('#login')).toBeVisible();
  await expect(page.locator('#email')).toBeFocused();
  await expect(page.locator('#pass')).toHaveValue('');
});

test('unsent meetings by keyboard: delete question, Escape means "Нет", focus stays on the notice', async ({
  page,
}) => {
  const bridge = await openRecordScreen(page);
  // A send that failed leaves a meeting in the notice.
  await startRecording(page, bridge);
  await bridge.setNative({ unsent: [{ id: 1, seconds: 60 }] });
  await page.click('#stopBtn');
  await bridge.reject('stop_record', 'Нет связи с Talko');
  await expect(page.locator('#unsent')).toBeVisible();

  await page.locator('#discardUnsentBtn').focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('#discardNoBtn')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(page.locator('#unsentConfirm')).toBeHidden();
  await expect(page.locator('#discardUnsentBtn')).toBeFocused();
  expect(await bridge.calls('discard_unsent')).toEqual([]);

  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Tab');
  await expect(page.locator('#discardYesBtn')).toBeFocused();
  await page.keyboard.press('Space');
  await bridge.setNative({ unsent: [] });
  await bridge.resolve('discard_unsent');
  await expect(page.locator('#unsent')).toBeHidden();
  expect(await bridge.calls('discard_unsent')).toEqual([{ cmd: 'discard_unsent', args: { id: 1 } }]);
  await expect(page.locator('#startBtn')).toBeFocused();
});

test('focus ring: shown for keyboard focus in the accent colour, never after a click', async ({ page }) => {
  await openLoginScreen(page);
  const ring = (id) =>
    page.evaluate((i) => {
      const s = getComputedStyle(document.getElementById(i));
      return s.outlineStyle === 'none' ? 'none' : `${s.outlineStyle} ${s.outlineColor}`;
    }, id);
  const accent = 'solid rgb(79, 70, 229)';

  await page.click('#loginBtn');
  expect(await ring('loginBtn')).toBe('none');
  await page.click('#signup');
  expect(await ring('signup')).toBe('none');

  await page.locator('#pass').focus();
  await page.keyboard.press('Tab');
  await expect(page.locator('#loginBtn')).toBeFocused();
  expect(await ring('loginBtn')).toBe(accent);
  await page.keyboard.press('Tab');
  expect(await ring('signup')).toBe(accent);
});

test('content security policy: only the page\'s own scripts run', async ({ page }) => {
  const bridge = await openLoginScreen(page);
  // A script the page's own origin would serve does run (the policy lets the page work) ...
  expect(await bridge.calls('is_logged_in')).toHaveLength(1);
  const foreign = [];
  await page.route('http://foreign.example/**', (route) => {
    foreign.push(route.request().url());
    return route.fulfill({ contentType: 'text/javascript', body: 'window.__ran = "foreign";' });
  });
  const refused = await page.evaluate(async () => {
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.effectiveDirective));
    const outside = document.createElement('script');
    outside.src = 'http://foreign.example/evil.js';
    const loaded = new Promise((resolve) => {
      outside.onload = () => resolve('loaded');
      outside.onerror = () => resolve('refused');
    });
    document.head.append(outside);
    const inline = document.createElement('script');
    inline.textContent = 'window.__ran = "inline";';
    document.head.append(inline);
    const outcome = await loaded;
    await new Promise((r) => setTimeout(r, 50));
    return { outcome, ran: window.__ran || null, blocked };
  });
  expect(refused).toEqual({ outcome: 'refused', ran: null, blocked: ['script-src-elem', 'script-src-elem'] });
  expect(foreign).toEqual([]);
});
