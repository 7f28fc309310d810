// ostrivel-ignore-next-line local/a reason: x expires: 2000-02-30
x