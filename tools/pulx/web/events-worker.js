// The panel's one event stream for all the tabs of a browser: this
// SharedWorker holds the EventSource of /api/events and passes each event to
// every tab's port, so that twenty tabs take one of the browser's six
// connections to the panel, not twenty. A tab says "bye" as it goes and
// "hello" when it comes back from the back-forward cache; the last status
// goes to a tab at once as it joins.
'use strict';

const TYPES = ['live', 'status'];
const ports = new Set();
let source = null;
let lastStatus = null;

function open() {
  source = new EventSource('/api/events');
  for (const type of TYPES) {
    source.addEventListener(type, (e) => {
      if (type === 'status') lastStatus = e.data;
      for (const port of ports) port.postMessage({ type, data: e.data });
    });
  }
}

function join(port) {
  ports.add(port);
  if (lastStatus !== null) port.postMessage({ type: 'status', data: lastStatus });
  if (!source) open();
}

function leave(port) {
  ports.delete(port);
  if (!ports.size && source) {
    source.close();
    source = null;
    lastStatus = null;
  }
}

self.addEventListener('connect', (e) => {
  const port = e.ports[0];
  port.onmessage = (m) => (m.data === 'bye' ? leave(port) : join(port));
  join(port);
});
