// Entry module of the page.
const app = document.getElementById('app');
const title = document.createElement('h1');
title.className = 'start-title';
title.textContent = 'TESSEL';
app.replaceChildren(title);
