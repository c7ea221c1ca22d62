// The shell injects this bridge before any page script runs. Without it nothing can work, so this
// module deliberately throws: every module of the page imports it and stops with it, and the page
// stays on its markup (the login screen).
export const invoke = window.__TALKO__.invoke;
export const $ = (id) => document.getElementById(id);
