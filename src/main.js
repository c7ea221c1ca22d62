const invoke = window.__TALKO__.invoke;
invoke('is_logged_in', {}).then((v) => { document.getElementById('state').textContent = 'logged in: ' + v; });
