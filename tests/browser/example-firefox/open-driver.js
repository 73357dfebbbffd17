// Test only, added to a copy of the example: opens the page that drives the
// example's popup, since Firefox gives the test no handle on its pages.
chrome.tabs.create({ url: 'driver.html' });
