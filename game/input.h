// Keyboard and mouse steering, and the window's reshape: the GLUT input callbacks.
#pragma once

void MOUSE(int button, int state, int x, int y);
void MOUSEMOTION(int x, int y);
void MOTIONPASSIVE(int x, int y);
void ENTRY(int state);
void TASTEN(unsigned char key, int x, int y);
void PROCESSSPECIALKEYS(int key, int x, int y);
void WINDOWRESHAPE(int width, int height);

// The mouse's continuous action, once per timer tick: walking while a button is held, then
// turning while the pointer is off the window's centre.
void MAUSAKTION();
