function out = selection_fits(fn, problem, lambda1s, lambda2s, opts, heldOut)
% SELECTION_FITS  Fits along a list of weight pairs, reduced to what a selector reads.
%
%   OUT = SELECTION_FITS(FN, PROBLEM, lambda1s, lambda2s, OPTS, HELDOUT)
%   fits the points (lambda1s(i), lambda2s(i)) in turn, each warm-started
%   from the one before, with SOLVE_FUSED's OPTS. OUT.edges{i}{k} lists the
%   edges of layer k (linear indices i>j into a p-by-p layer), and
%   OUT.changes{i}{k} the pairs whose value differs between layers k and
%   k+1. With HELDOUT (fields S, a stack, and n, 1-by-K counts; [] for none)
%   OUT.heldOut(i) is the held-out log-likelihood
%   sum_k n_k/2*(log det Theta_k - trace(S_k*Theta_k)).
  [p, K] = deal(problem.p, problem.K);
  n = numel(lambda1s);
  low = find(tril(true(p), -1));
  out = struct('edges', {cell(1, n)}, 'changes', {cell(1, n)}, 'heldOut', nan(1, n), ...
               'converged', true(1, n));
  previous = [];
  for i = 1:n
    fit = solve_fused(fn, problem, lambda1s(i), lambda2s(i), opts, previous);
    previous = fit;
    out.converged(i) = fit.converged;
    edges = cell(1, K);
    changes = cell(1, max(K - 1, 0));
    before = [];
    for k = 1:K
      T = theta_layer(fit.Theta, k);
      v = full(T(low));
      edges{k} = low(v ~= 0);
      if k > 1
        changes{k - 1} = low(v ~= before);
      end
      before = v;
    end
    out.edges{i} = edges;
    out.changes{i} = changes;
    if ~isempty(heldOut)
      L = 0;
      for k = 1:K
        T = theta_layer(fit.Theta, k);
        L = L + heldOut.n(k) / 2 * (fit.logdet(k) - full(sum(sum(heldOut.S(:, :, k) .* T))));
      end
      out.heldOut(i) = L;
    end
  end
end
