export default function Route() { return "route"; }
