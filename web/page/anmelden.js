// The login, both halves. On the login page: a token in the address's fragment (from the QR
// code; a browser never sends a fragment) leaves the address bar and the history at once and
// is sent as the form sends a typed one. After a login: keeps the access where only this
// origin (scheme, host and port) can read it, and goes on to the page, which shows it over
// its own WebSocket.
"use strict";
(() => {
  const formular = document.querySelector("form.karte");
  if (formular) {
    let schluessel = "";
    try {
      schluessel = decodeURIComponent(location.hash.slice(1));
    } catch {
      schluessel = location.hash.slice(1);  // not percent-encoded after all: taken as it is
    }
    if (!schluessel) return;
    history.replaceState(null, "", location.pathname + location.search);
    formular.elements.schluessel.value = schluessel;
    formular.submit();
    return;
  }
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
