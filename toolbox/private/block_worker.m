function out = block_worker(in, w, lambda1, lambda2, threads, verbose)
% BLOCK_WORKER  SOLVE_BLOCK on a parallel worker whose BLAS gets THREADS threads
% (fewer for a small block, by the rule a serial solve uses).
  blas_threads(blas_threads('block', numel(in.idx), threads));
  [out, ~] = solve_block(in, w, lambda1, lambda2, struct('on', verbose, 'last', tic));
end
