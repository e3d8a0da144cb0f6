// Keeps the site's own files (SITE_FILES, written above by make_site.mjs) so that the
// page opens and converts with the network gone. Each build has its own cache, taken
// whole when the worker installs; the caches of earlier builds go when it takes over.
'use strict';

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(SITE_CACHE)
      .then((cache) => cache.addAll(SITE_FILES))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== SITE_CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

// The cached copy first: it is the build this worker came with, and it needs no network.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(
    caches
      .open(SITE_CACHE)
      .then((cache) => cache.match(event.request, { ignoreSearch: true }))
      .then((cached) => cached || fetch(event.request)),
  );
});
