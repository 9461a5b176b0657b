// The texts of the intro console: the intro screen and the start and failure prompts.
#pragma once

// The intro screen as one text, lines separated by CR LF; it ends behind "Init ... " on line 25.
const char* introText();

// Printed when start-up has finished: " ok!", two line ends, the start prompt and a line end.
const char* startPromptText();

// The 79-character prompt of the failure paths (without a line end).
const char* failurePromptLine();
