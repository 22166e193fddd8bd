#version 450 core
// no includes here
void main()
{
}
