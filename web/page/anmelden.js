// After a login: keeps the access where only this origin (scheme, host and port) can read
// it, and goes on to the page, which shows it over its own WebSocket.
"use strict";
(() => {
  const zugang = document.querySelector('meta[name="velmo-zugang"]')?.content;
  if (zugang) {
    try {
      localStorage.setItem("velmo-zugang", zugang);
    } catch {
      sessionStorage.setItem("velmo-zugang", zugang);  // storage that lasts is switched off
    }
  }
  location.replace("/");
})();
