// Logoff and shutdown as a console program that loads user32 meets them.
#pragma once

// Starts a thread whose hidden window hears the session end, and calls
// `ending(logoff)` there once it does (`logoff` false for a shutdown);
// `ending` must not return, as the system may end the process as soon as
// the message is answered. Where no window can be made, or none without
// starting a desktop (under Wine with no display), nothing is heard.
void watchsessionend(void (*ending)(bool logoff));
