a();
// ostrivel-ignore-next-line local/a reason: because
b();
/* ostrivel-ignore-file local/b, local/c reason: generated expires: 2029-01-31 */
# ostrivel-ignore-next-line local/a
