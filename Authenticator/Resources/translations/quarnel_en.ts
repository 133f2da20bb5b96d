<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="back">
        <source>Back</source>
        <translation>Back</translation>
    </message>
</context>
</TS>
