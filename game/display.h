// Frame drawing: the GLUT display callback.
#pragma once

void DISPLAY();
