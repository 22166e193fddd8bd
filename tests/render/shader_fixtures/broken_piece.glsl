// a shared helper whose fourth line does not compile
float brokenHelper()
{
    return undefinedThing;
}
