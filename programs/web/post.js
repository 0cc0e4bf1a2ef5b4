// The player script's last line: a page that finds it set knows that the script arrived whole
// and ran to its end.
var zandevScriptWhole = true;
