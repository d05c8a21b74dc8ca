function t = block_threads(q, most)
% BLOCK_THREADS  BLAS threads for a block of Q variables: one per 250 of them,
% at least one and at most MOST. Below that the threads' start-up and
% synchronisation cost more than they share out (a small problem ran up to
% 2.7 times slower on all threads than on one).
  t = max(1, min(most, floor(q / 250)));
end
