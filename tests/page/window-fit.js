// Whether a screen fits the 380 × 520 window: each element given lies wholly inside it, those of
// `column` stand top to bottom each below the last, and the page does not scroll. Answers the
// elements' boxes, by id, for checks of their own.
const { expect } = require('@playwright/test');

async function expectFitsTheWindow(page, ids, column) {
  const boxes = {};
  for (const id of ids) boxes[id] = await page.locator(`#${id}`).boundingBox();
  for (const id of ids) {
    const b = boxes[id];
    expect(b.x, id).toBeGreaterThanOrEqual(0);
    expect(b.y, id).toBeGreaterThanOrEqual(0);
    expect(b.x + b.width, id).toBeLessThanOrEqual(380);
    expect(b.y + b.height, id).toBeLessThanOrEqual(520);
  }
  for (let i = 1; i < column.length; i += 1) {
    const above = boxes[column[i - 1]];
    expect(boxes[column[i]].y, `${column[i]} below ${column[i - 1]}`).toBeGreaterThanOrEqual(above.y + above.height);
  }
  expect(await page.evaluate(() => document.scrollingElement.scrollHeight)).toBeLessThanOrEqual(520);
  return boxes;
}

module.exports = { expectFitsTheWindow };
