// shared tool code
